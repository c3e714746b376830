#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace qelo {

// True for the characters of Unicode's White_Space property.
bool isUnicodeWhiteSpace(char32_t c);

// The text without Unicode white space at either end.
QString trimmedText(QStringView text);

// Integer text: optional surrounding white space, an optional sign, then decimal digits or
// 0x/0X and hexadecimal digits (ASCII only), fitting a signed 64-bit integer. Anything else,
// overflow included, is no number.
std::optional<qint64> parseIntegerText(QStringView text);

// A TCP port typed by the user: integer text from 1 to 65535.
std::optional<int> parsePortText(QStringView text);

// Controller output cut into lines at LF, CR LF or a lone CR. Terminators are dropped and a
// final terminator yields no extra empty line; an empty text has no lines.
QStringList splitLines(QStringView text);

} // namespace qelo
