#include "core/address_rules.h"

#include "core/text_rules.h"

#include <QStringList>

#include <algorithm>

namespace qelo {

bool _looksLikeIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        if (part.isEmpty())
            return false;
        const auto value = parseIntegerText(part);
        return value && *value >= 0 && *value <= 255;
    });
}

std::optional<QString> _plainIPv4(const QString &text)
{
    if (!_looksLikeIPv4(text))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : text.split(QLatin1Char('.')))
        parts.append(QString::number(*parseIntegerText(part)));
    return parts.join(QLatin1Char('.'));
}

qint64 _ipOrder(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    qint64 key = 0;
    for (int i = 0; i < 4; ++i) {
        const qint64 part = parseIntegerText(parts[i]).value_or(0);
        // Shifted as unsigned so that a part outside 0..255 (a negative one included) keeps
        // the defined wrap-around of 64-bit two's complement instead of undefined behaviour.
        key |= qint64(quint64(part) << (24 - 8 * i));
    }
    return key;
}

} // namespace qelo
