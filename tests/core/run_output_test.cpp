// An operation's output read where it arrives: decoded into the log's buffers a piece at a time,
// with the markers of each piece. A character split between two pieces, also where the second
// goes into a new buffer, is completed, never replaced; a marker split between two pieces is not
// seen, as it never was.

#include "core/run_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace qelo {
namespace {

struct Case {
    const char *name;
    std::vector<QByteArray> pieces;
    QString text;
    std::vector<bool> backup; // per piece: the backup marker seen in it
};

class RunOutput : public ::testing::TestWithParam<Case> { };

TEST_P(RunOutput, DecodesAndScansPieceByPiece)
{
    const Case &c = GetParam();
    // Buffers of 8 characters: the pieces of these cases fill one before long.
    RunOutputReader reader(8);
    QString text;
    std::vector<bool> backup;
    for (const QByteArray &piece : c.pieces) {
        const RunOutputReader::Piece read = reader.read(piece);
        text += read.text.view();
        backup.push_back(read.marks.backup);
    }
    text += reader.finish();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(backup, c.backup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOutput,
    ::testing::Values(
        Case{"LetterSplitIntoTheNextBuffer",
             {"Привет", "\xD0", "\x96 ok"},
             QStringLiteral("ПриветЖ ok"),
             {false, false, false}},
        Case{"MarkerWhole", {"ok\nQELO_STEP=backup\n", "Ж"}, QStringLiteral("ok\nQELO_STEP=backup\nЖ"), {true, false}},
        Case{"MarkerSplit", {"QELO_ST", "EP=backup\n"}, QStringLiteral("QELO_STEP=backup\n"), {false, false}},
        Case{"MarkerAfterASplitLetter",
             {"\xD0", "\x96QELO_STEP=backup"},
             QStringLiteral("ЖQELO_STEP=backup"),
             {false, true}},
        Case{"HalfALetterAtTheEnd", {"ok\xD0"}, QStringLiteral("ok") + QChar(QChar::ReplacementCharacter), {false}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qelo
