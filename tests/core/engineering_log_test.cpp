#include "core/engineering_log.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

// A log that outgrows its limit keeps its beginning and its newest part, says between them how
// much was left out, and is a new generation whenever it is not just longer.
TEST(EngineeringLog, KeepsItsBeginningAndItsEndWithinItsLimit)
{
    constexpr qsizetype limit = 64 * 1024;
    EngineeringLog log(limit);
    log.restart(QStringLiteral("Подключаемся…\n"));
    const quint64 started = log.generation();
    log.append(u"line 0\n");
    EXPECT_EQ(log.generation(), started) << "growing is no new generation";

    QString all = QStringLiteral("Подключаемся…\nline 0\n");
    for (int i = 1; i < 20'000; ++i) {
        const QString line = QStringLiteral("line %1\n").arg(i);
        log.append(line);
        all += line;
        ASSERT_LE(log.text().size(), limit);
    }
    EXPECT_GT(log.generation(), started);
    EXPECT_GT(log.omitted(), 0);
    const QString &text = log.text();
    const qsizetype note = text.indexOf(QStringLiteral("[… здесь пропущено "));
    ASSERT_GT(note, 0);
    // Whole lines on both sides of the note, the beginning and the end as they were.
    EXPECT_TRUE(all.startsWith(text.left(note)));
    EXPECT_EQ(text[note - 1], QLatin1Char('\n'));
    const qsizetype afterNote = text.indexOf(QLatin1Char('\n'), note) + 1;
    EXPECT_TRUE(all.endsWith(text.mid(afterNote)));
    EXPECT_TRUE(text.mid(afterNote).startsWith(QStringLiteral("line ")));
    EXPECT_TRUE(text.contains(QStringLiteral("пропущено %1 символов").arg(log.omitted())));
    EXPECT_EQ(all.size(), text.size() - (afterNote - note) + log.omitted());

    log.restart();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(log.omitted(), 0);
}

TEST(EngineeringLog, TakesUtf8PiecesAsTheyCameAndLinesOnLinesOfTheirOwn)
{
    EngineeringLog log;
    log.restart();
    Utf8StreamDecoder decoder;
    // "Привет" cut inside its second letter.
    EXPECT_EQ(log.appendUtf8(QByteArrayView("\xD0\x9F\xD1"), decoder), 1);
    EXPECT_EQ(log.appendUtf8(QByteArrayView("\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 no end"), decoder), 12);
    log.appendLine(QStringLiteral("Техническая причина: x"));
    log.appendLine(QStringLiteral("next"));
    EXPECT_EQ(log.text(), QStringLiteral("Привет no end\nТехническая причина: x\nnext\n"));
}

} // namespace
} // namespace qelo
