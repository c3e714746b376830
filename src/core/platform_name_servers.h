#pragma once

#include <QHostAddress>
#include <QList>

namespace qelo::platform {

// The name servers the system's resolver asks, in its order, as its configuration lists them.
// Where that names only a local stub (systemd-resolved's 127.0.0.53), the servers the stub asks.
// Reads files only; sends nothing. Empty when none can be read.
QList<QHostAddress> systemNameServers();

// The "nameserver" lines of a resolv.conf text.
QList<QHostAddress> _nameServersIn(const QByteArray &resolvConf);

} // namespace qelo::platform
