// The benchmarks' reference: OpenSSH's client running `sh -s` as root on a test server, the
// password handed over by sshpass from SSHPASS, the server trusted without asking and logged in
// to by password alone, as the application does.
#pragma once

#include <QString>
#include <QStringList>

namespace qelo::bench {

// The arguments of `sshpass` for one such run.
inline QStringList openSshArguments(const QString &host, int port)
{
    return {QStringLiteral("-e"),           QStringLiteral("ssh"),
            QStringLiteral("-F"),           QStringLiteral("/dev/null"),
            QStringLiteral("-o"),           QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"),           QStringLiteral("UserKnownHostsFile=/dev/null"),
            QStringLiteral("-o"),           QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"),           QStringLiteral("PreferredAuthentications=password"),
            QStringLiteral("-o"),           QStringLiteral("PubkeyAuthentication=no"),
            QStringLiteral("-o"),           QStringLiteral("LogLevel=ERROR"),
            QStringLiteral("-p"),           QString::number(port),
            QStringLiteral("root@") + host, QStringLiteral("sh -s")};
}

} // namespace qelo::bench
