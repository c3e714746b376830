// The engineering log on screen: the view shows exactly the controller's log, taken in as new
// output while the log grows and again from the start when a new check or operation starts it.

#include "support/sample_states.h"
#include "support/ui_harness.h"
#include "ui/log_text_view.h"

#include <QRegularExpression>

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

// A long run's log leaves out its middle again and again, several times between two batches at
// times: the view takes each change in without reading the log again, and shows what a view that
// read it whole shows. A selection in the beginning stays on the same text.
TEST(LogTextView, FollowsALogThatLeavesOutItsMiddle)
{
    InstallerController controller;
    InstallerControllerSeam seam(controller);
    seam.setLogLimit(16384);
    LogTextView view;
    view.setController(&controller);
    view.setActive(true);
    view.setSize(QSizeF(200, 60));
    seam.appendLog(QStringLiteral("Подключаемся к 127.0.0.1…\n"));
    view.flush();
    view.selectAll();
    const QString selected = view.selectedText();
    const auto readWhole = [&] {
        auto whole = std::make_unique<LogTextView>();
        whole->setController(&controller);
        whole->setActive(true);
        whole->setSize(QSizeF(200, 60));
        whole->flush();
        return whole;
    };
    for (int i = 0; i < 3000; ++i) {
        // Line ends of every kind, a long line now and then, pieces that end mid-line.
        seam.appendLog(QStringLiteral("строка %1%2")
                           .arg(i)
                           .arg(i % 7 == 0        ? QStringLiteral("\r\n")
                                    : i % 11 == 0 ? QString(90, QLatin1Char('x'))
                                    : i % 5 == 0  ? QStringLiteral("\r")
                                                  : QStringLiteral("\n")));
        if (i % 37 == 0) {
            view.flush();
            const auto whole = readWhole();
            ASSERT_EQ(view.lines(), whole->lines()) << "after line " << i;
            ASSERT_EQ(view.totalRows(), whole->totalRows()) << "after line " << i;
            // Every row starts where it does in the view that read the log whole.
            const qreal rowHeight = view.contentHeight() / qreal(view.totalRows());
            for (qint64 row = 0; row < view.totalRows(); row += 3) {
                const qreal y = (qreal(row) + 0.5) * rowHeight;
                ASSERT_EQ(view.offsetAt(QPointF(0, y - view.contentY())),
                          whole->offsetAt(QPointF(0, y - whole->contentY())))
                    << "row " << row << " after line " << i;
            }
        }
    }
    view.flush();
    ASSERT_GT(controller.engineeringLog().edits().size(), 3u);
    EXPECT_EQ(view.text(), controller.log());
    EXPECT_EQ(view.selectedText(), selected);
    EXPECT_EQ(view.lines(), readWhole()->lines());
    EXPECT_EQ(view.lines(), controller.log().split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))));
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

// Megabytes at once (the log opened late in a long run) are taken in over several turns of the
// event loop, and arrive whole.
TEST_F(LogView, MegabytesShownAtOnceArriveWhole)
{
    const QString line = QStringLiteral("распаковка: gateway/lib/модуль.so — готово\r\n");
    QString log;
    while (log.size() < 5'000'000)
        log += line;
    setLog(log);
    EXPECT_EQ(shownOnceItIs(log), log);
    const auto *view = qobject_cast<LogTextView *>(ui.shown(QStringLiteral("logText")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->lines().size(), log.size() / line.size() + 1);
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
