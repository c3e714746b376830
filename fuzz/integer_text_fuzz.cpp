// Integer text and trimming: the core's reading of a number against a plain second reading,
// round trips through decimal and hexadecimal, and the port's range.
#include "fuzz_check.h"
#include "reference_rules.h"

#include "core/text_rules.h"

namespace {

using namespace qelo;
using namespace qelo::fuzz;

QString hexText(qint64 value)
{
    const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    return (value < 0 ? QStringLiteral("-0X") : QStringLiteral("0x")) + QString::number(magnitude, 16);
}

void checkText(const QString &text)
{
    const std::optional<qint64> value = parseIntegerText(text);
    QELO_FUZZ_REQUIRE(value == integerReference(text));
    if (value) {
        QELO_FUZZ_REQUIRE(parseIntegerText(QString::number(*value)) == value);
        QELO_FUZZ_REQUIRE(parseIntegerText(hexText(*value)) == value);
        QELO_FUZZ_REQUIRE(parseIntegerText(QStringLiteral("\u3000 ") + text + QStringLiteral("\t\u2029")) == value);
    }

    const std::optional<int> port = parsePortText(text);
    if (port)
        QELO_FUZZ_REQUIRE(*port >= 1 && *port <= 65535 && value == qint64(*port));
    else
        QELO_FUZZ_REQUIRE(!value || *value < 1 || *value > 65535);

    const QString trimmed = trimmedText(text);
    QELO_FUZZ_REQUIRE(QStringView(trimmed) == trimmedReference(text));
    QELO_FUZZ_REQUIRE(trimmedText(trimmed) == trimmed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the controller's bytes arrive (UTF-8), and as raw UTF-16 units, lone surrogates included.
    checkText(textOf(data, size));
    checkText(utf16Of(data, size));
    return 0;
}
