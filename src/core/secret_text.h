#pragma once

#include <QByteArray>
#include <QString>

namespace qelo {

// Overwrite a secret (the password) in memory and let it go. Only a buffer that this value holds
// alone is overwritten: Qt shares buffers between copies, and writing through a shared one would
// first detach it, wiping a fresh copy and leaving the original as it was. A shared buffer is
// only released; whoever holds the other copies wipes them when they let go.
void wipeSecret(QString &text);
void wipeSecret(QByteArray &bytes);

// A copy of a text in a buffer of its own, so that its holder can later wipe it in place.
QString unsharedCopy(const QString &text);

} // namespace qelo
