#pragma once

#include <QString>

namespace qelo {

// The address the user types: four dot-separated integer texts from 0 to 255, each as the text
// rules read a number (so " 10", "0x0A" and "+10" are parts too). Anything else is no address.
bool _looksLikeIPv4(const QString &text);

// Sort key of an address text: the address as a number, 0 for anything that is not four parts.
qint64 _ipOrder(const QString &text);

} // namespace qelo
