#pragma once

#include <QString>
#include <QStringView>

#include <limits>
#include <optional>

// Plain second readings of the shared text rules, written from their definitions and not from
// the core's code, so that a target can compare the two on every input.
namespace qelo::fuzz {

__extension__ typedef __int128 Wide;

// Unicode's White_Space property.
inline bool isWhiteSpaceReference(char16_t c)
{
    static constexpr char16_t spaces[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char16_t space : spaces) {
        if (c == space)
            return true;
    }
    return false;
}

inline QStringView trimmedReference(QStringView text)
{
    while (!text.isEmpty() && isWhiteSpaceReference(text.front().unicode()))
        text = text.mid(1);
    while (!text.isEmpty() && isWhiteSpaceReference(text.back().unicode()))
        text.chop(1);
    return text;
}

// Integer text, computed in 128 bits so that overflow needs no care of its own.
inline std::optional<qint64> integerReference(QStringView input)
{
    QStringView text = trimmedReference(input);
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    const Wide limit = Wide(1) << 63;
    Wide magnitude = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const Wide value = negative ? -magnitude : magnitude;
    if (value > Wide(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(value);
}

} // namespace qelo::fuzz
