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

// The body of a downloaded script as text. Only UTF-8, ISO-8859-1 and US-ASCII (by any of
// their registered names) are taken as declared; JSON without a charset is UTF-8; anything
// else is ISO-8859-1. No value when a byte is invalid in the chosen set: a script that was
// mangled on its way must not run.
std::optional<QString> decodeScriptBody(const QString &contentType, const QByteArray &body);

} // namespace qelo
