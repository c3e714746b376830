// The log feed: the view shows exactly the controller's log, taken as new tails while the log
// grows and refilled when a new check or operation starts it afresh.

#include "sample_states.h"
#include "ui/log_feed.h"
#include "ui/log_text_view.h"
#include "ui_harness.h"

namespace qelo::test {
namespace {

TEST(LogTextView, LineEndsAcrossPieces)
{
    struct Case {
        const char *name;
        std::vector<const char *> pieces;
        const char *shown;
    };
    const Case cases[] = {
        {"LF", {"a\nb\n"}, "a\nb\n"},
        {"CR LF", {"a\r\nb\r\n"}, "a\nb\n"},
        {"lone CR", {"a\rb"}, "a\nb"},
        {"CR LF split between pieces", {"a\r", "\nb"}, "a\nb"},
        {"CR then CR LF", {"a\r", "\r\nb"}, "a\n\nb"},
        {"CR at the end, then text", {"a\r", "b"}, "a\nb"},
        {"blank lines kept", {"a\n\n\nb"}, "a\n\n\nb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogTextView view;
        for (const char *piece : c.pieces)
            view.append(QString::fromUtf8(piece));
        EXPECT_EQ(view.text(), QString::fromUtf8(c.shown));
    }
}

class LogView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui.seam().setSteps(samples::steps({RunStepState::running}));
        ui.seam().setPage(InstallerPage::running);
        ui.notify();
        ui.click(QStringLiteral("logHeader"));
    }
    void setLog(const QString &log)
    {
        ui.seam().setLog(log);
        ui.seam().notify();
    }
    // What the view shows once it has taken the expected text in, or what it shows when that
    // never comes.
    QString shownOnceItIs(const QString &expected)
    {
        spinUntil([&] { return ui.text(QStringLiteral("logText")) == expected; }, 10s);
        return ui.text(QStringLiteral("logText"));
    }
    UiHarness ui;
};

TEST_F(LogView, RefillsWhenTheLogStartsAfresh)
{
    struct Step {
        const char *name;
        QString log;
    };
    const Step steps[] = {
        {"first check", QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\nЗаводской пароль не подошёл — нужен свой.\n")},
        {"a second check with a shorter log", QStringLiteral("Подключаемся к 127.0.0.1…\n")},
        {"that check's output", QStringLiteral("Подключаемся к 127.0.0.1…\nQELO_PROBE=1\n")},
        {"same length, other text", QStringLiteral("Подключаемся к 127.0.0.2…\nQELO_PROBE=1\n")},
        {"emptied by a return to the list", QString()},
        {"an operation", QStringLiteral("QELO_STEP=backup\r\nготово\r\n")},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        setLog(s.log);
        if (s.log.isEmpty()) {
            spinFor(350ms);
            ui.settle();
            EXPECT_TRUE(ui.isShown(QStringLiteral("logEmpty")));
            continue;
        }
        QString expected = s.log;
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(shownOnceItIs(expected), expected);
    }
}

TEST_F(LogView, AMegabyteLogGrownPieceByPieceArrivesWhole)
{
    QString log = QStringLiteral("Подключаемся к 127.0.0.1…\n");
    const QString line = QStringLiteral("распаковка: gateway/lib/модуль.so — готово, 0123456789abcdef\n");
    for (int piece = 0; piece < 48; ++piece) {
        for (int i = 0; i < 400; ++i)
            log += line;
        setLog(log);
        if (piece % 8 == 0)
            spinFor(200ms);
    }
    ASSERT_GT(log.size(), 1'000'000);
    EXPECT_EQ(shownOnceItIs(log), log);
}

} // namespace
} // namespace qelo::test
