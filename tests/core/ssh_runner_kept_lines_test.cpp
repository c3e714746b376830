// What a run keeps of its output when its caller keeps the whole output itself: only the lines
// that begin with a prefix, however the output was cut into pieces.

#include "core/installer_controller_rows.h"
#include "core/ssh_runner_kept_lines.h"
#include "core/text_rules.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

QString keptOf(const QStringList &pieces, const QString &prefix = QStringLiteral("QELO_ERROR="))
{
    KeptLines kept(prefix);
    for (const QString &piece : pieces)
        kept.take(piece);
    return kept.finish();
}

TEST(KeptLines, OnlyLinesBeginningWithThePrefixWhereverThePiecesEnd)
{
    struct Case {
        const char *name;
        QStringList pieces;
        QString kept;
    };
    const Case cases[] = {
        {"none", {"step 1\nstep 2\n"}, ""},
        {"one among others", {"a\nQELO_ERROR=нет места\nb\n"}, "QELO_ERROR=нет места\n"},
        {"prefix cut between pieces", {"x\nQELO_ER", "ROR=boom\n"}, "QELO_ERROR=boom\n"},
        {"line cut after the prefix", {"QELO_ERROR=bo", "", "om\n"}, "QELO_ERROR=boom\n"},
        {"prefix inside a line", {"say QELO_ERROR=no\n"}, ""},
        {"a near miss cut short", {"QELO_ERR", "\nQELO_ERROR=x\n"}, "QELO_ERROR=x\n"},
        {"crlf split between pieces", {"QELO_ERROR=a\r", "\nQELO_ERROR=b\r\n"}, "QELO_ERROR=a\nQELO_ERROR=b\n"},
        {"lone cr ends a line", {"progress 10%\rQELO_ERROR=c\rdone"}, "QELO_ERROR=c\n"},
        {"last line without an end", {"ok\nQELO_ERROR=last"}, "QELO_ERROR=last\n"},
        {"an empty error", {"QELO_ERROR=\n"}, "QELO_ERROR=\n"},
        {"only the prefix, no end", {"QELO_ERROR="}, "QELO_ERROR=\n"},
        {"part of the prefix at the end", {"QELO_ERR"}, ""},
        {"several", {"QELO_ERROR=1\nx\nQELO_ERROR=2\n"}, "QELO_ERROR=1\nQELO_ERROR=2\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keptOf(c.pieces), c.kept) << c.name;

    // With no prefix every line is kept: a CR LF cut between pieces is still one line end.
    EXPECT_EQ(keptOf({"a\r", "\nb\rc\n", "\n"}, QString()), QStringLiteral("a\nb\nc\n\n"));
}

// Whatever the cut, the kept lines are those of the whole text that begin with the prefix, and
// the error an operation reads from them is the one it would read from the whole output.
TEST(KeptLines, AnyCutKeepsWhatTheWholeTextWouldAndTheSameErrorFollows)
{
    const QString prefix = QStringLiteral("QELO_ERROR=");
    const QStringList fragments{
        "QELO_ERROR=", "QELO_ERROR=диск полон", "QELO_ERR", "QELO_E",       "QELO_STEP=update", "\n", "\r", "\r\n",
        "ok",          " QELO_ERROR=no",        "Ω",        "QQELO_ERROR=x"};
    QRandomGenerator random(20261217);
    auto cut = [&](const QString &text) {
        QStringList pieces;
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype length = qsizetype(random.bounded(7)); // empty pieces too
            pieces.append(text.mid(at, length));
            at += length;
        }
        return pieces;
    };
    for (int round = 0; round < 3000; ++round) {
        QString out, err;
        for (QString *text : {&out, &err}) {
            const int count = int(random.bounded(14));
            for (int i = 0; i < count; ++i)
                *text += fragments[int(random.bounded(fragments.size()))];
        }
        QString expected;
        for (const QString &line : splitLines(out))
            if (line.startsWith(prefix))
                expected += line + QLatin1Char('\n');
        const QString keptOut = keptOf(cut(out));
        ASSERT_EQ(keptOut, expected) << qPrintable(out);
        const SshResult whole{1, out, err};
        const SshResult kept{1, keptOut, keptOf(cut(err))};
        ASSERT_EQ(_errorFromOutput(kept), _errorFromOutput(whole)) << qPrintable(out) << " | " << qPrintable(err);
    }
}

} // namespace
} // namespace qelo::test
