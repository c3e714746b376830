#include "core/name_lookup.h"

#include "core/connect_guard.h"

#include <QDnsLookup>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qelo {

namespace {

constexpr qsizetype kMaxNameLength = 253;
constexpr qsizetype kMaxLabelLength = 63;

bool isLabelCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

} // namespace

bool _looksLikeHostName(const QString &text)
{
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    const bool wellFormed = std::all_of(labels.cbegin(), labels.cend(), [](const QString &label) {
        return !label.isEmpty() && label.size() <= kMaxLabelLength && !label.startsWith(QLatin1Char('-'))
            && !label.endsWith(QLatin1Char('-')) && std::all_of(label.cbegin(), label.cend(), isLabelCharacter);
    });
    const bool hasLetter = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); });
    return wellFormed && hasLetter;
}

NameLookup lookUpIPv4(const QString &name)
{
    // A test program may only look up names that stay on its own machine.
    checkConnectAllowed(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (status != 0)
        return {std::nullopt, QString::fromLocal8Bit(::gai_strerror(status))};
    NameLookup lookup;
    for (const addrinfo *entry = found; entry && !lookup.address; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            lookup.address = QString::fromLatin1(text);
    }
    ::freeaddrinfo(found);
    if (!lookup.address)
        lookup.error = QStringLiteral("no IPv4 address");
    return lookup;
}

std::optional<QHostAddress> _homeNameServerFor(const QString &address, const QList<QHostAddress> &servers)
{
    const QHostAddress found(address);
    if (found.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    for (const QHostAddress &server : servers) {
        // The scan walks the home's networks only, so a server in the same /24 is the home's.
        if (server.protocol() == QAbstractSocket::IPv4Protocol && server.isInSubnet(found, 24))
            return server;
    }
    return std::nullopt;
}

std::optional<QString> _hostPartOf(const QString &answer)
{
    QString name = answer.trimmed();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QString host = name.section(QLatin1Char('.'), 0, 0);
    if (!_looksLikeHostName(name) || !_looksLikeHostName(host))
        return std::nullopt;
    return host;
}

QCoro::Task<std::optional<QString>> askNameOf(QString address, QHostAddress server)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4)
        co_return std::nullopt;
    // A test program may only ask servers of its own.
    checkConnectAllowed(server.toString());
    const QString reverse =
        QStringList{parts[3], parts[2], parts[1], parts[0]}.join(QLatin1Char('.')) + QStringLiteral(".in-addr.arpa");
    // The resolver library bounds the query (its timeout and attempts); the lookup answers on this
    // thread, once, whatever became of the asker meanwhile.
    QPointer<QDnsLookup> lookup = new QDnsLookup(QDnsLookup::PTR, reverse, server);
    lookup->lookup();
    co_await qCoro(lookup.data(), &QDnsLookup::finished);
    std::optional<QString> name;
    if (lookup && lookup->error() == QDnsLookup::NoError && !lookup->pointerRecords().isEmpty())
        name = _hostPartOf(lookup->pointerRecords().first().value());
    if (lookup)
        lookup->deleteLater();
    co_return name;
}

} // namespace qelo
