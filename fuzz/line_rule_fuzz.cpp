// The line rule: controller output cut at LF, CR LF or a lone CR, with no extra line for a final
// terminator. Checked against the rule's plain reading: every terminator made one LF, one final
// LF dropped, the rest split at LF.
#include "fuzz_check.h"

#include "core/text_rules.h"

namespace {

using namespace qelo;
using namespace qelo::fuzz;

QStringList referenceLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (normalized.endsWith(QLatin1Char('\n')))
        normalized.chop(1);
    return normalized.split(QLatin1Char('\n'));
}

void checkText(const QString &text)
{
    const QStringList lines = splitLines(text);
    qsizetype characters = 0;
    for (const QString &line : lines) {
        QELO_FUZZ_REQUIRE(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
        characters += line.size();
    }
    QELO_FUZZ_REQUIRE(lines == referenceLines(text));
    // Only terminators are dropped: every other character survives, in order.
    QELO_FUZZ_REQUIRE(characters == text.size() - text.count(QLatin1Char('\n')) - text.count(QLatin1Char('\r')));
    QELO_FUZZ_REQUIRE(lines.isEmpty() == text.isEmpty());
    // The lines written back with an LF after each cut into the same lines.
    QString rejoined;
    for (const QString &line : lines)
        rejoined += line + QLatin1Char('\n');
    QELO_FUZZ_REQUIRE(splitLines(rejoined) == lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkText(textOf(data, size));
    checkText(utf16Of(data, size));
    return 0;
}
