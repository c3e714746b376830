#include "core/text_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace qelo {
namespace {

struct IntegerCase {
    const char16_t *text;
    std::optional<qint64> expected;
};

TEST(IntegerText, ReadsDecimalAndHexWithSignAndBlanks)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const IntegerCase cases[] = {
        {u"0", 0},
        {u"22", 22},
        {u" 12 ", 12},
        {u"\t\n 7\r\n", 7},
        {u"\u00A0\u2003"
         "42\u3000",
         42}, // Unicode white space at both ends
        {u"+5", 5},
        {u"-5", -5},
        {u"007", 7},
        {u"0x1F", 31},
        {u"0X1f", 31},
        {u"+0x1F", 31},
        {u"-0x10", -16},
        {u"0x0", 0},
        {u"9223372036854775807", max},
        {u"-9223372036854775808", min},
        {u"0x7fffffffffffffff", max},
        {u"-0x8000000000000000", min},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(parseIntegerText(QString::fromUtf16(c.text)), c.expected);
    }
}

TEST(IntegerText, RejectsEverythingElse)
{
    const char16_t *cases[] = {
        u"",
        u"   ",
        u"+",
        u"-",
        u"0x",
        u"+0x",
        u"x10",
        u"1 2",
        u"22a",
        u"1.5",
        u"1e3",
        u"--1",
        u"+-1",
        u"0x1G",
        u"0b101",
        u"\u0661\u0662", // Arabic-Indic digits
        u"\uFF11\uFF12", // full-width digits
        u"9223372036854775808",
        u"-9223372036854775809",
        u"99999999999999999999999",
        u"0x8000000000000000",
        u"0x10000000000000000",
        u"- 1",
    };
    for (const char16_t *text : cases) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_EQ(parseIntegerText(QString::fromUtf16(text)), std::nullopt);
    }
}

TEST(Lines, CutAtEveryTerminatorWithoutTrailingEmptyLine)
{
    const struct {
        QString text;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}}, // lone CR, then CR LF
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\u0416\u0443\u043a\r\n", {"\u0416\u0443\u043a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(splitLines(c.text), c.lines);
    }
}

TEST(Trimming, RemovesUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(trimmedText(u" \t192.168.0.220\r\n "), "192.168.0.220");
    EXPECT_EQ(trimmedText(u"\u2028\u00A0x y\u205F\u0085"), "x y");
    EXPECT_EQ(trimmedText(u"   "), "");
    EXPECT_EQ(trimmedText(u""), "");
    // Zero-width space and the byte-order mark are not white space.
    EXPECT_EQ(trimmedText(u"\u200Bx\uFEFF"), QString::fromUtf16(u"\u200Bx\uFEFF"));
}

} // namespace
} // namespace qelo
