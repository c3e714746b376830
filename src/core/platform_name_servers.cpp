#include "core/platform_name_servers.h"

#include <QFile>

#include <algorithm>

namespace qelo::platform {

namespace {

QList<QHostAddress> serversInFile(const QString &path)
{
    QFile file(path);
    // A resolver's configuration is a few lines: anything larger is not one.
    constexpr qint64 kMaxBytes = 64 * 1024;
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return _nameServersIn(file.read(kMaxBytes));
}

} // namespace

QList<QHostAddress> _nameServersIn(const QByteArray &resolvConf)
{
    QList<QHostAddress> servers;
    for (const QByteArray &line : resolvConf.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words[0] != "nameserver")
            continue;
        const QHostAddress address(QString::fromLatin1(words[1]));
        if (!address.isNull() && !servers.contains(address))
            servers.append(address);
    }
    return servers;
}

QList<QHostAddress> systemNameServers()
{
    const QList<QHostAddress> servers = serversInFile(QStringLiteral("/etc/resolv.conf"));
    const bool onlyLocal = !servers.isEmpty()
        && std::all_of(servers.cbegin(), servers.cend(), [](const QHostAddress &a) { return a.isLoopback(); });
    if (onlyLocal) {
        // systemd-resolved's stub: the servers it asks stand in its own list.
        const QList<QHostAddress> behind = serversInFile(QStringLiteral("/run/systemd/resolve/resolv.conf"));
        if (!behind.isEmpty())
            return behind;
    }
    return servers;
}

} // namespace qelo::platform
