// The engineering log in memory: it grows at its end, its own lines stand on lines of their own,
// and past its limit it keeps its beginning and its newest part, whole lines both, with one line
// between them saying how much was left out. Its generation tells a reader when to start afresh.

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
    EXPECT_EQ(log.text(), QStringLiteral("Подключаемся…\nQELO_PROBE=1"));
    EXPECT_EQ(log.generation(), first) << "a log that only grew is the same log";

    log.restart(QStringLiteral("Пробуем заводской пароль…\n"));
    EXPECT_EQ(log.text(), QStringLiteral("Пробуем заводской пароль…\n"));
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
        EXPECT_EQ(log.text(), QString::fromUtf8(c.after));
    }
}

// Lines "line N" numbered from 0, fed in pieces that end anywhere.
class LongRun : public ::testing::Test {
protected:
    static constexpr qsizetype limit = 8192;

    void feed(int lines)
    {
        QString pieces;
        for (int i = 0; i < lines; ++i)
            pieces += QStringLiteral("line %1\n").arg(m_next++);
        fed += pieces.size();
        for (qsizetype at = 0; at < pieces.size(); at += 77)
            log.append(QStringView(pieces).mid(at, 77));
    }

    EngineeringLog log{limit};
    qsizetype fed = 0;

private:
    int m_next = 0;
};

TEST_F(LongRun, KeepsItsBeginningAndItsNewestPartWholeWithOneLineAboutTheRest)
{
    const QRegularExpression note(
        QStringLiteral("^\\[… здесь пропущено (\\d+) символов журнала: в памяти держим только "
                       "начало и конец; весь журнал хранится на контроллере в записи "
                       "операции …\\]$"));
    feed(200); // below the limit
    EXPECT_EQ(log.omitted(), 0);
    quint64 generation = log.generation();
    int cuts = 0;
    for (int round = 0; round < 40; ++round) {
        feed(150);
        ASSERT_LE(log.text().size(), limit);
        if (log.generation() != generation) {
            ++cuts;
            generation = log.generation();
        }
    }
    EXPECT_GT(cuts, 1) << "the log was cut more than once";

    QStringList lines = log.text().split(QLatin1Char('\n'));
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
    EXPECT_GE(log.text().indexOf(QStringLiteral("[… здесь")), limit / 4) << "a quarter of the limit is the beginning";
    // Nothing lost but what the note counts.
    EXPECT_EQ(log.text().size() - noteLength + log.omitted(), fed);

    log.restart();
    EXPECT_EQ(log.omitted(), 0);
}

TEST(EngineeringLog, AStartWithMoreThanTheLimitIsCutAtOnce)
{
    EngineeringLog log(4096);
    const quint64 before = log.generation();
    log.restart(QString(10000, QLatin1Char('x')));
    EXPECT_LE(log.text().size(), 4096);
    EXPECT_GT(log.omitted(), 0);
    EXPECT_NE(log.generation(), before);
}

TEST(EngineeringLog, TakesUtf8PiecesAsTheyCame)
{
    EngineeringLog log;
    Utf8StreamDecoder decoder;
    // "Привет" cut inside its second letter: the half letter waits for its end.
    EXPECT_EQ(log.appendUtf8(QByteArrayView("\xD0\x9F\xD1"), decoder), 1);
    EXPECT_EQ(log.appendUtf8(QByteArrayView("\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 no end"), decoder), 12);
    log.appendLine(QStringLiteral("next"));
    EXPECT_EQ(log.text(), QStringLiteral("Привет no end\nnext\n"));
}

} // namespace
} // namespace qelo
