// The engineering log in memory: it grows at its end in pieces that never move, its own lines
// stand on lines of their own, and past its limit it drops whole pieces and keeps its beginning
// and its newest part, whole lines both, with one line between them saying how much was left
// out. Its generation tells a reader when to start afresh, its edits what changed meanwhile.

#include "core/engineering_log.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace qelo {
namespace {

TEST(EngineeringLog, GrowsAtItsEndAndAStartIsANewGeneration)
{
    EngineeringLog log;
    EXPECT_TRUE(log.isEmpty());
    const quint64 first = log.generation();
    log.append(u"Подключаемся…\n");
    log.append(u"QELO_PROBE=1");
    EXPECT_EQ(log.toString(), QStringLiteral("Подключаемся…\nQELO_PROBE=1"));
    EXPECT_EQ(log.generation(), first) << "a log that only grew is the same log";

    log.restart(QStringLiteral("Пробуем заводской пароль…\n"));
    EXPECT_EQ(log.toString(), QStringLiteral("Пробуем заводской пароль…\n"));
    EXPECT_NE(log.generation(), first);
    const quint64 second = log.generation();
    log.restart();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_NE(log.generation(), second);
}

TEST(EngineeringLog, TheApplicationsLinesStandOnLinesOfTheirOwn)
{
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"", "Техническая причина: x\n"},
        {"вывод без конца строки", "вывод без конца строки\nТехническая причина: x\n"},
        {"вывод\n", "вывод\nТехническая причина: x\n"},
        {"вывод\r\n", "вывод\r\nТехническая причина: x\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        EngineeringLog log;
        log.restart(QString::fromUtf8(c.before));
        log.appendLine(QStringLiteral("Техническая причина: x"));
        EXPECT_EQ(log.toString(), QString::fromUtf8(c.after));
    }
}

// Lines "line N" numbered from 0, fed in pieces that end anywhere. A reader's copy follows the
// log by its edits alone, as the screen's index does.
class LongRun : public ::testing::Test {
protected:
    static constexpr qsizetype limit = 8192;

    void feed(int lines)
    {
        QString pieces;
        for (int i = 0; i < lines; ++i)
            pieces += QStringLiteral("line %1\n").arg(m_next++);
        fed += pieces.size();
        for (qsizetype at = 0; at < pieces.size(); at += 77) {
            const QStringView piece = QStringView(pieces).mid(at, 77);
            log.append(piece);
            mirror += piece;
            for (; m_edits < log.edits().size(); ++m_edits) {
                const EngineeringLog::Edit &edit = log.edits()[m_edits];
                mirror.replace(edit.at, edit.removed, log.mid(edit.at, edit.inserted));
            }
        }
    }

    EngineeringLog log{limit};
    qsizetype fed = 0;
    QString mirror;

private:
    int m_next = 0;
    size_t m_edits = 0;
};

TEST_F(LongRun, KeepsItsBeginningAndItsNewestPartWholeWithOneLineAboutTheRest)
{
    const QRegularExpression note(
        QStringLiteral("^\\[… здесь пропущено (\\d+) символов журнала: в памяти держим только "
                       "начало и конец; весь журнал хранится на контроллере в записи "
                       "операции …\\]$"));
    feed(200); // below the limit
    EXPECT_EQ(log.omitted(), 0);
    EXPECT_TRUE(log.edits().empty());
    const quint64 generation = log.generation();
    for (int round = 0; round < 40; ++round) {
        feed(150);
        ASSERT_LE(log.size(), limit);
        if (log.omitted() > 0) {
            ASSERT_GE(log.size(), limit - 2 * log.pieceLimit()) << "it drops a piece at a time, not more";
        }
        ASSERT_EQ(mirror, log.toString()) << "the edits tell every change but growth at the end";
    }
    EXPECT_GT(log.edits().size(), 1u) << "cut more than once";
    EXPECT_EQ(log.generation(), generation) << "a cut is an edit, not a new start";

    const QString text = log.toString();
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString()); // ends with a line end
    // The beginning, the note, then the newest lines: each one whole and in order.
    qsizetype noteAt = -1;
    qsizetype noteLength = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto match = note.match(lines[i]);
        if (match.hasMatch()) {
            EXPECT_EQ(noteAt, -1) << "a second note";
            noteAt = i;
            noteLength = lines[i].size() + 1;
            EXPECT_EQ(match.captured(1).toLongLong(), log.omitted());
        }
    }
    ASSERT_GT(noteAt, 0);
    const int total = 200 + 40 * 150;
    for (qsizetype i = 0; i < noteAt; ++i)
        EXPECT_EQ(lines[i], QStringLiteral("line %1").arg(i));
    const qsizetype newest = lines.size() - noteAt - 1;
    for (qsizetype i = noteAt + 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], QStringLiteral("line %1").arg(total - newest + (i - noteAt - 1)));
    EXPECT_GE(text.indexOf(QStringLiteral("[… здесь")), limit / 4) << "a quarter of the limit is the beginning";
    // Nothing lost but what the note counts.
    EXPECT_EQ(log.size(), text.size());
    EXPECT_EQ(log.size() - noteLength + log.omitted(), fed);

    log.restart();
    EXPECT_EQ(log.omitted(), 0);
    EXPECT_TRUE(log.edits().empty());
    EXPECT_NE(log.generation(), generation);
}

// What was written stays where it was: a report that took the text keeps reading it while the
// log grows and drops pieces, and no piece was copied to grow the log.
TEST_F(LongRun, PiecesNeverMove)
{
    feed(300);
    const LogText before = log.text();
    const QString beforeText = before.toString();
    std::vector<const char16_t *> places;
    for (const LogSpan &span : before.spans())
        places.push_back(span.view().utf16());
    feed(3000); // past the limit, many times over
    ASSERT_GT(log.omitted(), 0);
    EXPECT_EQ(before.toString(), beforeText);
    const LogText after = log.text();
    // The beginning is the same memory as before.
    ASSERT_FALSE(after.spans().empty());
    EXPECT_EQ(after.spans().front().view().utf16(), places.front());
    for (const LogSpan &span : after.spans())
        EXPECT_LE(span.size(), log.pieceLimit());
}

TEST(EngineeringLog, AStartWithMoreThanTheLimitIsCutAtOnce)
{
    EngineeringLog log(4096);
    log.restart(QString(10000, QLatin1Char('x')));
    EXPECT_LE(log.size(), 4096);
    EXPECT_GT(log.omitted(), 0);
    EXPECT_EQ(log.size(), log.toString().size());
}

// A run's output arrives in spans written elsewhere: the log takes them as they are, joins what
// continues the same buffer, and its own lines still go on lines of their own.
TEST(EngineeringLog, TakesSpansWrittenElsewhere)
{
    EngineeringLog log;
    LogWriter writer;
    Utf8StreamDecoder decoder;
    // "Привет" cut inside its second letter: the half letter waits for its end.
    const LogSpan first = writer.appendUtf8(QByteArrayView("\xD0\x9F\xD1"), decoder);
    EXPECT_EQ(first.size(), 1);
    log.append(first);
    log.append(writer.appendUtf8(QByteArrayView("\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 no end"), decoder));
    log.appendLine(QStringLiteral("next"));
    EXPECT_EQ(log.toString(), QStringLiteral("Привет no end\nnext\n"));
    EXPECT_EQ(log.mid(2, 4), QStringLiteral("ивет"));
    EXPECT_EQ(log.at(6), QLatin1Char(' '));
    EXPECT_EQ(log.text().spans().size(), 2u) << "the run's two pieces are one stretch of its buffer";
}

} // namespace
} // namespace qelo
