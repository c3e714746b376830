#pragma once

#include <QString>

#include <optional>

namespace qelo {

// The address the user types: four dot-separated integer texts from 0 to 255, each as the text
// rules read a number (so " 10", "0x0A" and "+10" are parts too). Anything else is no address.
bool _looksLikeIPv4(const QString &text);

// The address as plain dotted decimal ("192.168.1.010" → "192.168.1.10", "0x0A.0.0.1" →
// "10.0.0.1"), or nothing when the text is no address by the rule above. Every connection,
// remembered host key, log line and report uses this one form: the system's resolver would read
// a part with a leading zero as octal.
std::optional<QString> _plainIPv4(const QString &text);

// Sort key of an address text: the address as a number, 0 for anything that is not four parts.
qint64 _ipOrder(const QString &text);

} // namespace qelo
