#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qelo {

// The charset a Content-Type header names ("text/plain; charset=UTF-8" → "UTF-8"), or empty.
QString _charsetOf(const QString &contentType);

// The body of an HTTP response as text, in the character set the response declares; without
// one, UTF-8 for a JSON type and ISO-8859-1 (HTTP's own default) for anything else. Bytes that
// are invalid in that set become U+FFFD. No value when the set is one this platform cannot read.
std::optional<QString> decodeHttpBody(const QString &contentType, const QByteArray &body);

} // namespace qelo
