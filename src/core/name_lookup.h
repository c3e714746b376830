#pragma once

#include <QString>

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

} // namespace qelo
