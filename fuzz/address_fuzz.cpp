// Address texts: the manual address test `_looksLikeIPv4` and the candidates' sort key
// `_ipOrder`, against plain readings of their rules, and the key of every well-formed address
// equal to the address as a number.
#include "fuzz_check.h"
#include "reference_rules.h"

#include "core/address_rules.h"

#include <QStringList>

namespace {

using namespace qelo;
using namespace qelo::fuzz;

bool looksLikeIPv4Reference(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        const auto value = integerReference(part);
        if (part.isEmpty() || !value || *value < 0 || *value > 255)
            return false;
    }
    return true;
}

qint64 ipOrderReference(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    // Shifts and ORs in 64-bit two's complement, whatever the size or sign of a part.
    quint64 key = 0;
    for (int i = 0; i < 4; ++i)
        key |= quint64(integerReference(parts[i]).value_or(0)) << (24 - 8 * i);
    return qint64(key);
}

void checkText(const QString &text)
{
    const bool valid = _looksLikeIPv4(text);
    const qint64 order = _ipOrder(text);
    QELO_FUZZ_REQUIRE(valid == looksLikeIPv4Reference(text));
    QELO_FUZZ_REQUIRE(order == ipOrderReference(text));
    if (valid)
        QELO_FUZZ_REQUIRE(order >= 0 && order <= qint64(0xFFFFFFFF));
}

QString dottedQuad(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

quint32 addressAt(const uint8_t *bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkText(textOf(data, size));
    checkText(utf16Of(data, size));

    // The first eight bytes as two addresses: each well-formed, keyed by its numeric value, so
    // that the candidate list is in numeric address order.
    if (size >= 8) {
        const quint32 a = addressAt(data);
        const quint32 b = addressAt(data + 4);
        const QString aText = dottedQuad(a);
        const QString bText = dottedQuad(b);
        QELO_FUZZ_REQUIRE(_looksLikeIPv4(aText));
        QELO_FUZZ_REQUIRE(_ipOrder(aText) == qint64(a));
        QELO_FUZZ_REQUIRE(_ipOrder(bText) == qint64(b));
        QELO_FUZZ_REQUIRE((_ipOrder(aText) < _ipOrder(bText)) == (a < b));
    }
    return 0;
}
