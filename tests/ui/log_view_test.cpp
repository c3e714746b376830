// The engineering log on screen: the view shows exactly the controller's log, taken in as new
// output while the log grows and again from the start when a new check or operation starts it.

#include "support/sample_states.h"
#include "support/ui_harness.h"
#include "ui/log_text_view.h"

namespace qelo::test {
namespace {

// Each piece is taken in as a batch of its own, so a CR LF split between two pieces is seen
// across two batches.
TEST(LogTextView, LineEndsAcrossBatches)
{
    struct Case {
        const char *name;
        std::vector<const char *> pieces;
        QStringList lines;
    };
    const Case cases[] = {
        {"LF", {"a\nb\n"}, {"a", "b", ""}},
        {"CR LF", {"a\r\nb\r\n"}, {"a", "b", ""}},
        {"lone CR", {"a\rb"}, {"a", "b"}},
        {"CR LF split between batches", {"a\r", "\nb"}, {"a", "b"}},
        {"CR then CR LF", {"a\r", "\r\nb"}, {"a", "", "b"}},
        {"CR at the end, then text", {"a\r", "b"}, {"a", "b"}},
        {"blank lines kept", {"a\n\n\nb"}, {"a", "", "", "b"}},
        {"no line end", {"abc", "def"}, {"abcdef"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallerController controller;
        LogTextView view;
        view.setController(&controller);
        view.setActive(true);
        for (const char *piece : c.pieces) {
            InstallerControllerSeam(controller).appendLog(QString::fromUtf8(piece));
            view.flush();
        }
        EXPECT_EQ(view.lines(), c.lines);
        EXPECT_EQ(view.text(), controller.log());
    }
}

TEST(LogTextView, LongLinesWrapAtTheColumnsThatFit)
{
    InstallerController controller;
    LogTextView view;
    view.setController(&controller);
    view.setActive(true);
    view.setSize(QSizeF(100, 60));
    const int columns = view.columns();
    ASSERT_GT(columns, 1);
    InstallerControllerSeam(controller)
        .appendLog(QString(columns * 2 + 1, QLatin1Char('x')) + QStringLiteral("\nshort"));
    view.flush();
    EXPECT_EQ(view.totalRows(), 4);
    // The start of the second row of the long line, and the end of the short one.
    EXPECT_EQ(view.offsetAt(QPointF(0, view.contentHeight() / 4 * 1.5 - view.contentY())), columns);
    EXPECT_EQ(view.offsetAt(QPointF(1000, view.contentHeight() - 1 - view.contentY())), controller.log().size());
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
        {"first check",
         QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\nЗаводской пароль не подошёл — нужен свой.\n")},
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
        EXPECT_EQ(shownOnceItIs(s.log), s.log);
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
