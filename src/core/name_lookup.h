#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace qelo {

// A controller's name as printed on its sticker or announced on the network ("wb-4F2A9C11.local"):
// dot-separated labels of letters, digits and hyphens, none empty, none longer than 63, none
// starting or ending with a hyphen, with at least one letter somewhere, so that a mistyped
// address ("192.168.0", "192.168.0.256") is never taken for a name. A final dot is allowed.
bool _looksLikeHostName(const QString &text);

// What the system's resolver made of a name: its first IPv4 address in plain dotted decimal, or
// the resolver's own words for why there is none.
struct NameLookup {
    std::optional<QString> address;
    QString error;
};

// Looks the name up once with the system's resolver (getaddrinfo, IPv4 only). Blocks for as long
// as the resolver takes: call it off the event loop.
NameLookup lookUpIPv4(const QString &name);

// The home's own name server for a controller found at `address`: the first of `servers` in the
// same /24 (the home's router, as a rule). None when the PC asks servers elsewhere only (a public
// one, a provider's, a local stub): those are never asked about the home.
std::optional<QHostAddress> _homeNameServerFor(const QString &address, const QList<QHostAddress> &servers);

// The host's own name in a name server's answer ("wb-4F2A9C11.home.lan." → "wb-4F2A9C11"), or
// none for an answer that is no host name.
std::optional<QString> _hostPartOf(const QString &answer);

// Asks `server`, and no other, once for the name of the IPv4 `address` (a PTR query); the host's
// own name, or none (no answer, no name, any failure). Never raises.
QCoro::Task<std::optional<QString>> askNameOf(QString address, QHostAddress server);

} // namespace qelo
