#include "core/secret_text.h"

#include <cstring>

namespace qelo {

void wipeSecret(QString &text)
{
    // capacity() counts from data(): the whole allocation, also what an earlier, longer value
    // left behind the current end.
    if (text.isDetached() && text.capacity() > 0)
        ::explicit_bzero(text.data(), size_t(text.capacity()) * sizeof(QChar));
    text = QString();
}

void wipeSecret(QByteArray &bytes)
{
    if (bytes.isDetached() && bytes.capacity() > 0)
        ::explicit_bzero(bytes.data(), size_t(bytes.capacity()));
    bytes = QByteArray();
}

QString unsharedCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

} // namespace qelo
