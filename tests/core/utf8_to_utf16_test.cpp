#include "core/utf8_to_utf16.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <vector>

namespace qelo {
namespace {

// Qt's decoder over the whole of the bytes in one call, as they end there: the text the
// conversion must give.
QString qtWhole(const QByteArray &bytes)
{
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless).decode(bytes);
}

// The conversion into room for exactly one character per byte, so that a write beyond it is
// caught (by AddressSanitizer in the sanitizer run).
QString converted(const QByteArray &bytes, bool atStreamStart)
{
    std::vector<char16_t> room(size_t(bytes.size()));
    const char16_t *end = utf8ToUtf16(bytes, room.data(), atStreamStart);
    EXPECT_LE(end - room.data(), bytes.size());
    return QString(reinterpret_cast<const QChar *>(room.data()), end - room.data());
}

// Both ways the conversion is used: at a stream's start, and in its middle (after "a").
void expectAsQt(const QByteArray &bytes)
{
    SCOPED_TRACE(bytes.toHex(' ').toStdString());
    const QString whole = qtWhole(bytes);
    EXPECT_EQ(whole, QString::fromUtf8(bytes)); // the two faces of Qt's decoder agree
    EXPECT_EQ(converted(bytes, true), whole);
    EXPECT_EQ(converted(bytes, false), qtWhole("a" + bytes).mid(1));
}

struct Case {
    const char *name;
    QByteArray bytes;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Case> { };

TEST_P(Utf8ToUtf16, GivesWhatQtGives)
{
    expectAsQt(GetParam().bytes);
}

const QByteArray ascii40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(Case{"Empty", ""}, Case{"Ascii", ascii40},
                      Case{"AsciiWithControls", QByteArray("\0\t\r\n\x7F", 5) + ascii40},
                      Case{"Cyrillic", "Проверяем устройство: сохранено"},
                      Case{"ThreeByte", "… готово № 5 — «ok» \xE0\xA0\x80 \xED\x9F\xBF \xEF\xBC\x81"},
                      Case{"Noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90 \xF0\x9F\xBF\xBE"},
                      Case{"FourByte", "a😀b\xF4\x8F\xBF\xBFЖ\xF0\x90\x80\x80"},
                      Case{"ByteOrderMarkFirst",
                           "\xEF\xBB\xBF"
                           "abc"},
                      Case{"ByteOrderMarkAlone", "\xEF\xBB\xBF"},
                      Case{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBFЖ"},
                      Case{"ByteOrderMarkInside",
                           "a\xEF\xBB\xBF"
                           "b"},
                      Case{"ByteOrderMarkThenCyrillic", "\xEF\xBB\xBFЖ"},
                      Case{"Overlong", "\xC0\x80 \xC1\xBF \xE0\x80\x80 \xE0\x9F\xBF \xF0\x80\x80\x80 \xF0\x8F\xBF\xBF"},
                      Case{"Surrogates", "\xED\xA0\x80 \xED\xBF\xBF \xED\xA0\x80\xED\xB0\x80"},
                      Case{"BeyondUnicode", "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xF8\x88\x80\x80\x80 \xFE\xFF"},
                      Case{"CutShort",
                           "\xE2\x82"
                           "A\xE2"
                           "Ж\xF0\x9F\x98"
                           "b\xD0"},
                      Case{"CutAtTheEnd", "ok\xF0\x9F\x98"},
                      Case{"StrayContinuations",
                           "\x80\xBF"
                           "a\x80Ж\xBF\xBF"},
                      Case{"LeadBeforeLead", "\xD0\xD0\x96\xE2\xE2\x82\xAC\xF0\xF0\x9F\x98\x80"},
                      Case{"MalformedRunWithoutAscii", "\xFF\xD0\x96\xD0\x96\xE2\x82\xAC\x80\xD0\x96"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every odd byte at every place of a run of ASCII and of one of Cyrillic (also inside a letter),
// so that the sixteen-byte steps meet it at each offset, just before the end and past it.
TEST(Utf8ToUtf16, OddBytesAtEveryPlaceOfRuns)
{
    const QList<QByteArray> odd{"a",    "Ж",    "€",        "😀",        "\xFF",         "\x80",
                                "\xD0", "\xDF", "\xC0\x80", "\xC1\xBF", "\xEF\xBB\xBF", "\xE2\x82"};
    for (const QByteArray &run : {ascii40, QByteArray("ПроверяемустройствоЖ")}) {
        for (const QByteArray &insert : odd) {
            for (qsizetype at = 0; at <= run.size(); ++at) {
                QByteArray bytes = run;
                expectAsQt(bytes.insert(at, insert));
            }
        }
    }
}

// Random streams made of what a controller prints and of every kind of damage.
QByteArray randomStream(QRandomGenerator &random)
{
    static const QList<QByteArray> pieces{"a",           "Проверяем ",   "… ",           "\n",           "\xEF\xBB\xBF",
                                          "😀",           "\xEF\xBF\xBE", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xC0",
                                          "\xC1\xBF",    "\xE0\x80",     "\xED\xA0",     "\xF4\x90",     "\xF5",
                                          "\xFF",        "\x80",         "\xBF",         "\xD0",         "\xE2\x82",
                                          "\xF0\x9F\x98"};
    QByteArray stream;
    const int parts = random.bounded(1, 40);
    for (int i = 0; i < parts; ++i) {
        if (random.bounded(4) == 0)
            stream += ascii40.left(random.bounded(0, 40));
        else
            stream += pieces[random.bounded(pieces.size())];
    }
    return stream;
}

TEST(Utf8ToUtf16, RandomStreamsGiveWhatQtGives)
{
    QRandomGenerator random(2606);
    for (int round = 0; round < 5000; ++round) {
        const QByteArray bytes = randomStream(random);
        ASSERT_NO_FATAL_FAILURE(expectAsQt(bytes));
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace qelo
