#include "core/utf8_stream_decoder.h"

#include <QList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace qelo {
namespace {

// The pieces decoded one by one, each both ways: to a string of its own, and straight into the
// end of a text that holds something already. The two must agree.
QString decodeInPieces(const std::vector<QByteArray> &pieces)
{
    Utf8StreamDecoder decoder;
    Utf8StreamDecoder appending;
    QString text;
    QString appended = QStringLiteral("before:");
    for (const QByteArray &piece : pieces) {
        const QString decoded = decoder.decode(piece);
        text += decoded;
        EXPECT_EQ(appending.decodeAppend(piece, appended), decoded.size());
    }
    text += decoder.finish();
    appended += appending.finish();
    EXPECT_EQ(appended, QStringLiteral("before:") + text);
    return text;
}

struct SplitCase {
    const char *name;
    std::vector<QByteArray> pieces;
    QString expected;
};

class Utf8StreamDecoderSplit : public ::testing::TestWithParam<SplitCase> { };

TEST_P(Utf8StreamDecoderSplit, DecodesAsTheWholeStreamWould)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(decodeInPieces(c.pieces), c.expected);
}

const QChar replacement(QChar::ReplacementCharacter);

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8StreamDecoderSplit,
    ::testing::Values(
        // The fault this decoder exists for: a Cyrillic letter whose two bytes arrive apart.
        SplitCase{"CyrillicSplitInTwo", {"\xD0", "\x96\n"}, QStringLiteral("Ж\n")},
        SplitCase{"ThreeByteSplitAfterOne", {"a\xE2", "\x82\xAC"}, QStringLiteral("a€")},
        SplitCase{"ThreeByteSplitAfterTwo",
                  {"\xE2\x82",
                   "\xAC"
                   "b"},
                  QStringLiteral("€b")},
        SplitCase{"FourByteOneByteAPiece", {"\xF0", "\x9F", "\x98", "\x80"}, QStringLiteral("😀")},
        SplitCase{"EmptyPiecesInBetween", {"\xD0", "", "\x96"}, QStringLiteral("Ж")},
        SplitCase{"MalformedByteAlone",
                  {"a\xFF"
                   "b"},
                  QStringLiteral("a") + replacement + QStringLiteral("b")},
        SplitCase{
            "StrayContinuationAtPieceEnd", {"a\x80", "b"}, QStringLiteral("a") + replacement + QStringLiteral("b")},
        SplitCase{"LeadFollowedByAsciiInNextPiece", {"\xD0", "A"}, replacement + QStringLiteral("A")},
        SplitCase{"DanglingAtEndOfStream", {"ok\xD0"}, QStringLiteral("ok") + replacement},
        SplitCase{"DanglingTwoBytesAtEnd", {"\xE2\x82"}, QString(2, replacement)},
        SplitCase{"SurrogateLeadIsNotCarried", {"\xED\xA0", "\x80"}, QString(3, replacement)},
        SplitCase{"OverlongLeadIsNotCarried", {"\xE0\x80", "\x80"}, QString(3, replacement)},
        // A byte order mark is left out at the stream's start only, wherever the pieces split.
        SplitCase{"ByteOrderMarkSplitAtTheStart",
                  {"\xEF\xBB",
                   "\xBF"
                   "a"},
                  QStringLiteral("a")},
        SplitCase{"ByteOrderMarkAtAPieceStart",
                  {"a",
                   "\xEF\xBB\xBF"
                   "b"},
                  QStringLiteral("a\uFEFFb")},
        SplitCase{"ByteOrderMarkCutShort", {"\xEF\xBB", "a"}, QString(2, replacement) + QStringLiteral("a")},
        SplitCase{"EmptyStream", {}, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8StreamDecoder, PieceEndingMidCharacterYieldsOnlyTheCompletePart)
{
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(QByteArrayView("\xD0\x9F\xD1")), QStringLiteral("П"));
    EXPECT_TRUE(decoder.hasPendingBytes());
    EXPECT_EQ(decoder.decode(QByteArrayView("\x80")), QStringLiteral("р"));
    EXPECT_FALSE(decoder.hasPendingBytes());
    EXPECT_EQ(decoder.finish(), QString());
}

// Any split of any byte stream, valid or not, decodes to the same text as the whole stream.
TEST(Utf8StreamDecoder, RandomSplitsAgreeWithWholeDecoding)
{
    QRandomGenerator random(20240611);
    const QList<QByteArray> parts{
        "abcdefghijklmnopqrstu", "a",        "\n",   "Ж",        "€",    "😀",    "\xEF\xBB\xBF", "\xD0", "\xE2\x82",
        "\xF0\x9F\x98",          "\xED\xA0", "\xE0", "\xF4\x90", "\x80", "\xBF", "\xC0",         "\xFF"};
    for (int round = 0; round < 2000; ++round) {
        QByteArray whole;
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i)
            whole.append(parts[random.bounded(parts.size())]);
        std::vector<QByteArray> pieces;
        for (qsizetype at = 0; at < whole.size();) {
            const qsizetype size = random.bounded(0, 20);
            pieces.push_back(whole.mid(at, size));
            at += size;
        }
        SCOPED_TRACE(whole.toHex(' ').toStdString());
        ASSERT_EQ(decodeInPieces(pieces), QString::fromUtf8(whole));
    }
}

} // namespace
} // namespace qelo
