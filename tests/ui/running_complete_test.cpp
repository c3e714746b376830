// The running and completion screens: progress rows, the engineering log element, the result,
// the local page block and the ways on.

#include "core/operation_table.h"

#include "support/sample_states.h"
#include "support/ui_harness.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

namespace qelo::test {
namespace {

class OperationScreens : public ::testing::Test {
protected:
    void showRunning(std::initializer_list<RunStepState> states, const QString &log = {})
    {
        ui.seam().setInfo(samples::healthyInfo());
        ui.seam().setSteps(samples::steps(states));
        ui.seam().setLog(log);
        ui.seam().setPage(InstallerPage::running);
        ui.notify();
    }

    void showComplete(bool success, std::optional<ControllerInfo> info, const QString &log = {})
    {
        ui.seam().setInfo(std::move(info));
        ui.seam().setLog(log);
        ui.seam().setResult(OperationResult{success,
                                            success ? QStringLiteral("Копия создана") : QStringLiteral("Не получилось"),
                                            success ? QStringLiteral("Архив лежит на контроллере.")
                                                    : QStringLiteral("Операция завершилась с кодом 18."),
                                            QStringLiteral("QELO Installer")});
        ui.seam().setPage(InstallerPage::complete);
        ui.notify();
    }

    QQuickItem *step(int i) const { return ui.require(QStringLiteral("step%1").arg(i)); }
    QQuickItem *logView() const { return ui.require(QStringLiteral("logText")); }
    qreal maxContentY() const
    {
        QQuickItem *view = logView();
        return std::max<qreal>(0, view->property("contentHeight").toReal() - view->height());
    }
    void waitForFeed() const
    {
        // The log element takes new output in batches, a few times a second.
        spinFor(400ms);
        ui.settle();
    }

    UiHarness ui;
};

TEST_F(OperationScreens, StepRowsShowTheirState)
{
    struct Row {
        const char *icon;
        QColor iconColor;
        bool bold;
        QColor titleColor;
    };
    const Row waiting{"radio_button_unchecked", palette::muted, false, palette::muted};
    const Row running{"circle", palette::success, true, palette::text};
    const Row done{"check", palette::success, false, palette::text};
    const Row failed{"close", palette::error, false, palette::text};
    struct Case {
        const char *name;
        std::initializer_list<RunStepState> states;
        std::vector<Row> rows;
    };
    using S = RunStepState;
    const Case cases[] = {
        {"first done, second running, two waiting",
         {S::done, S::running, S::waiting, S::waiting},
         {done, running, waiting, waiting}},
        {"failure while running",
         {S::done, S::done, S::failed, S::failed, S::waiting},
         {done, done, failed, failed, waiting}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showRunning(c.states);
        EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("Готовим контроллер"));
        EXPECT_FALSE(ui.isShown(QStringLiteral("sectionSubtitle")));
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            QQuickItem *icon = UiHarness::inside(step(int(i)), QStringLiteral("stepIcon"));
            QQuickItem *title = UiHarness::inside(step(int(i)), QStringLiteral("stepTitle"));
            EXPECT_EQ(UiHarness::textOf(icon), QString::fromUtf8(c.rows[i].icon));
            EXPECT_EQ(UiHarness::colorOf(icon), c.rows[i].iconColor);
            EXPECT_EQ(title->property("font").value<QFont>().bold(), c.rows[i].bold);
            EXPECT_EQ(UiHarness::colorOf(title), c.rows[i].titleColor);
        }
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(step(0), QStringLiteral("stepTitle"))),
                  QStringLiteral("Подключаемся к контроллеру"));
    }
}

// While the connection to a running operation is made again, the screen says so, and that the
// operation goes on on the controller.
TEST_F(OperationScreens, RunningScreenSaysWhenTheConnectionIsMadeAgain)
{
    showRunning({RunStepState::done, RunStepState::done, RunStepState::running, RunStepState::waiting});
    EXPECT_FALSE(ui.isShown(QStringLiteral("reconnectingNote")));
    ui.seam().setReconnecting(true);
    ui.notify();
    EXPECT_EQ(ui.text(QStringLiteral("reconnectingText")),
              QStringLiteral("Связь с контроллером прервалась. Операция идёт на контроллере — подключаемся снова…"));
    ui.seam().setReconnecting(false);
    ui.notify();
    EXPECT_FALSE(ui.isShown(QStringLiteral("reconnectingNote")));
}

// Past the run's limit the screen offers to stop waiting or to stop the run; stopping asks first,
// with the safe answer as the default, and says what stopping a half-done installer means.
TEST_F(OperationScreens, PastItsLimitTheRunningScreenOffersAChoice)
{
    showRunning({RunStepState::done, RunStepState::done, RunStepState::running, RunStepState::waiting});
    EXPECT_FALSE(ui.isShown(QStringLiteral("overdueNote")));
    ui.seam().setRunOverdue(true);
    ui.notify();
    EXPECT_TRUE(ui.isShown(QStringLiteral("overdueNote")));
    EXPECT_TRUE(ui.text(QStringLiteral("overdueText")).startsWith(QStringLiteral("Операция идёт дольше обычного")));
    EXPECT_TRUE(ui.isShown(QStringLiteral("stopWaitingButton")));

    ui.click(QStringLiteral("stopRunButton"));
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("stopRunExplanation"), 5s));
    EXPECT_TRUE(ui.text(QStringLiteral("stopRunExplanation")).contains(QStringLiteral("наполовину")));
    // Enter keeps waiting: the dialog closes and nothing is stopped.
    QTest::keyClick(ui.window(), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("stopRunExplanation"), 5s));
    EXPECT_FALSE(ui.controller().stoppingRun());

    ui.seam().setStoppingRun(true);
    ui.notify();
    EXPECT_EQ(ui.text(QStringLiteral("overdueText")), QStringLiteral("Останавливаем операцию на контроллере…"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("stopRunButton")));
}

// A wait of minutes must look alive: the running row turns, the clock moves, and the screen says
// which operation runs on which controller.
TEST_F(OperationScreens, RunningScreenSaysWhatRunsWhereAndThatItWorks)
{
    ui.seam().setSelected(ControllerCandidate{QStringLiteral("192.168.0.220"), true});
    ui.seam().setRunningOperation(InstallerOperation::update);
    showRunning({RunStepState::done, RunStepState::running, RunStepState::waiting});

    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("Обновляем Gateway"));
    EXPECT_EQ(ui.text(QStringLiteral("runningSubject")), QStringLiteral("wirenboard-AB12CD34 · 192.168.0.220"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QQuickItem *activity = UiHarness::inside(step(i), QStringLiteral("stepActivity"));
        EXPECT_EQ(activity != nullptr, i == 1);
        if (activity) {
            EXPECT_TRUE(activity->property("spinning").toBool());
        }
    }

    QQuickItem *page = ui.require(QStringLiteral("runningPage"));
    EXPECT_EQ(ui.text(QStringLiteral("operationElapsed")), QStringLiteral("Идёт 0:00"));
    // The clock moves by itself, with no output and no notification.
    EXPECT_TRUE(spinUntil(
        [&] {
            ui.settle();
            return ui.text(QStringLiteral("operationElapsed")) == QStringLiteral("Идёт 0:01");
        },
        5s));
    const struct {
        qint64 ms;
        const char *shown;
    } clocks[] = {{125'000, "Идёт 2:05"}, {59'999, "Идёт 0:59"}, {3'725'000, "Идёт 1:02:05"}};
    for (const auto &clock : clocks) {
        page->setProperty("startedAt", page->property("now").toDouble() - static_cast<double>(clock.ms));
        ui.settle();
        EXPECT_EQ(ui.text(QStringLiteral("operationElapsed")), QString::fromUtf8(clock.shown));
    }

    // The step is done: nothing turns any more.
    ui.seam().setSteps(samples::steps({RunStepState::done, RunStepState::done, RunStepState::running}));
    ui.notify();
    EXPECT_EQ(UiHarness::inside(step(1), QStringLiteral("stepActivity")), nullptr);
    EXPECT_NE(UiHarness::inside(step(2), QStringLiteral("stepActivity")), nullptr);
}

// A run found still going at a check: the screen opens on rows already done and running, and a
// row that stops running at once; each row's icon stands beside its title.
// A run found still going at a check: the screen opens on rows already done beside rows that
// run, and a row stops running at once. Each row is as tall as its title at the row's width, with
// its icon in it (a layout that kept the height of a title wrapped at the first, narrow width
// drew the icons of the done rows rows below). Its clock counts from the run's start, not from
// the moment it was found.
TEST_F(OperationScreens, ARunFoundGoingShowsItsRowsAndItsTime)
{
    using S = RunStepState;
    ui.seam().setRunningOperation(InstallerOperation::update);
    ui.seam().setRunAgeAtStart(125);
    showRunning({S::done, S::done, S::running, S::running, S::waiting});
    // A second may tick meanwhile.
    const QString clock = ui.text(QStringLiteral("operationElapsed"));
    EXPECT_TRUE(clock == QStringLiteral("Идёт 2:05") || clock == QStringLiteral("Идёт 2:06")) << clock.toStdString();
    for (const bool backupDone : {false, true}) {
        SCOPED_TRACE(backupDone ? "the backup done" : "as found");
        if (backupDone) {
            ui.seam().setStep(QStringLiteral("backup"), S::done);
            ui.notify();
        }
        ui.settle();
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const auto box = [](QQuickItem *item) {
                return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            };
            const QRectF row = box(step(i));
            const QRectF icon = box(UiHarness::inside(step(i), QStringLiteral("stepIcon")));
            const QRectF title = box(UiHarness::inside(step(i), QStringLiteral("stepTitle")));
            EXPECT_LT(row.height(), 40) << "one line of title";
            for (const QRectF &part : {icon, title}) {
                EXPECT_GE(part.top(), row.top() - 0.5);
                EXPECT_LE(part.bottom(), row.bottom() + 0.5);
            }
            EXPECT_NEAR(icon.center().y(), title.center().y(), 2.0);
        }
    }
}

// Without facts (a run found still going on a typed address) the address alone names the controller.
TEST_F(OperationScreens, RunningScreenWithoutFactsNamesTheAddress)
{
    ui.controller().setManualAddress(QStringLiteral("10.0.0.7"));
    ui.seam().setRunningOperation(InstallerOperation::install);
    ui.seam().setSteps(samples::steps({RunStepState::running}));
    ui.seam().setPage(InstallerPage::running);
    ui.notify();
    EXPECT_EQ(ui.text(QStringLiteral("runningSubject")), QStringLiteral("10.0.0.7"));
}

// The title names what runs, in its row's words: a remove or a backup is not "prepared".
TEST_F(OperationScreens, RunningScreenTitleNamesTheOperation)
{
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        ui.seam().setRunningOperation(row.operation);
        showRunning({RunStepState::running});
        EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), row.runningTitle);
    }
    EXPECT_EQ(describe(InstallerOperation::remove).runningTitle, QStringLiteral("Удаляем QELO Gateway"));
}

// The same version put in again is said so, not called an update.
TEST_F(OperationScreens, RunningScreenNamesAReinstall)
{
    ui.seam().setRunningOperation(InstallerOperation::update);
    ui.seam().setReinstalling(true);
    showRunning({RunStepState::running});
    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("Переустанавливаем Gateway"));
    ui.seam().setReinstalling(false);
    ui.notify();
    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("Обновляем Gateway"));
}

TEST_F(OperationScreens, RunningScreenHasNoButtons)
{
    showRunning({RunStepState::running});
    for (const char *name : {"toControllerButton", "toListButton", "_SaveReportButton", "backButton", "scanButton"})
        EXPECT_FALSE(ui.isShown(QString::fromUtf8(name))) << name;
}

TEST_F(OperationScreens, LogStartsCollapsedAndShowsThePlaceholderWhenEmpty)
{
    showRunning({RunStepState::running});
    EXPECT_EQ(ui.text(QStringLiteral("logHeaderIcon")), QStringLiteral("expand_more"));
    EXPECT_EQ(ui.color(QStringLiteral("logHeaderIcon")), palette::muted);
    EXPECT_FALSE(ui.isShown(QStringLiteral("logBox")));

    ui.press(QStringLiteral("logHeader"), Qt::Key_Space);
    EXPECT_EQ(ui.text(QStringLiteral("logHeaderIcon")), QStringLiteral("expand_less"));
    EXPECT_TRUE(ui.isShown(QStringLiteral("logBox")));
    EXPECT_EQ(ui.text(QStringLiteral("logEmpty")), QStringLiteral("Пока пусто."));

    ui.click(QStringLiteral("logHeader"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("logBox")));
}

TEST_F(OperationScreens, LongLogOpensOnItsEndFollowsOutputAndStaysWhereTheUserScrolled)
{
    showRunning({RunStepState::running}, samples::sampleLog(200));
    ui.click(QStringLiteral("logHeader"));
    waitForFeed();
    QQuickItem *box = ui.require(QStringLiteral("logBox"));
    EXPECT_LE(box->height(), 240);
    EXPECT_EQ(ui.text(QStringLiteral("logText")), samples::sampleLog(200));
    ASSERT_GT(maxContentY(), 0);
    EXPECT_NEAR(logView()->property("contentY").toReal(), maxContentY(), 1.0);

    // New output while at the end: the view follows.
    ui.seam().setLog(samples::sampleLog(260));
    ui.notify();
    waitForFeed();
    EXPECT_EQ(ui.text(QStringLiteral("logText")), samples::sampleLog(260));
    EXPECT_NEAR(logView()->property("contentY").toReal(), maxContentY(), 1.0);

    // Scrolled back to the start: new output leaves the view there.
    logView()->setProperty("contentY", 0);
    ui.settle();
    ui.seam().setLog(samples::sampleLog(300));
    ui.notify();
    waitForFeed();
    EXPECT_EQ(logView()->property("contentY").toReal(), 0);
    EXPECT_TRUE(ui.text(QStringLiteral("logText")).startsWith(QStringLiteral("Подключаемся к 192.168.0.220…")));
}

TEST_F(OperationScreens, LogTextIsSelectableInTheLogFont)
{
    showRunning({RunStepState::running}, QStringLiteral("строка один\nстрока два\n"));
    ui.click(QStringLiteral("logHeader"));
    waitForFeed();
    QQuickItem *text = ui.require(QStringLiteral("logText"));
    EXPECT_TRUE(text->property("readOnly").toBool());
    EXPECT_TRUE(text->property("selectByMouse").toBool());
    EXPECT_EQ(text->property("font").value<QFont>().family(), QStringLiteral("Consolas"));
    QMetaObject::invokeMethod(text, "selectAll");
    EXPECT_EQ(text->property("selectedText").toString(), QStringLiteral("строка один\nстрока два\n"));
}

TEST_F(OperationScreens, LogIsCollapsedAgainOnTheCompletionScreen)
{
    showRunning({RunStepState::running}, QStringLiteral("вывод\n"));
    ui.click(QStringLiteral("logHeader"));
    EXPECT_TRUE(ui.isShown(QStringLiteral("logBox")));
    showComplete(true, samples::healthyInfo(), QStringLiteral("вывод\n"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("logBox")));
    EXPECT_EQ(ui.text(QStringLiteral("logHeaderIcon")), QStringLiteral("expand_more"));
}

TEST_F(OperationScreens, CompletionTable)
{
    ControllerInfo noAddress = samples::healthyInfo();
    noAddress.ip.clear();
    noAddress.lanIp.clear();
    struct Case {
        const char *name;
        bool success;
        std::optional<ControllerInfo> info;
        const char *icon;
        QColor iconColor;
        bool localPage;
    };
    const Case cases[] = {
        {"success with a local address", true, samples::healthyInfo(), "check_circle", palette::success, true},
        {"success without facts", true, std::nullopt, "check_circle", palette::success, false},
        {"success without a local address", true, noAddress, "check_circle", palette::success, false},
        // A removal succeeded: the page it would offer is gone with the gateway.
        {"success with the gateway gone", true, samples::freshInfo(), "check_circle", palette::success, false},
        {"failure", false, samples::healthyInfo(), "error_outline", palette::error, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        showComplete(c.success, c.info);
        EXPECT_EQ(ui.text(QStringLiteral("resultIcon")), QString::fromUtf8(c.icon));
        EXPECT_EQ(ui.color(QStringLiteral("resultIcon")), c.iconColor);
        EXPECT_EQ(ui.text(QStringLiteral("resultTitle")),
                  c.success ? QStringLiteral("Копия создана") : QStringLiteral("Не получилось"));
        EXPECT_TRUE(ui.require(QStringLiteral("resultTitle"))->property("font").value<QFont>().bold());
        EXPECT_EQ(ui.text(QStringLiteral("resultMessage")),
                  c.success ? QStringLiteral("Архив лежит на контроллере.")
                            : QStringLiteral("Операция завершилась с кодом 18."));
        EXPECT_EQ(ui.isShown(QStringLiteral("localPagePanel")), c.localPage);
        if (c.localPage) {
            EXPECT_EQ(ui.text(QStringLiteral("localUrl")), QStringLiteral("http://192.168.0.220:8088/"));
            EXPECT_EQ(ui.color(QStringLiteral("localUrl")), palette::success);
            EXPECT_TRUE(ui.require(QStringLiteral("localUrl"))->property("selectByMouse").toBool());
            EXPECT_EQ(ui.text(QStringLiteral("openGatewayButton")), QStringLiteral("Открыть страницу дома"));
        }
        for (const char *button : {"toControllerButton", "toListButton", "_SaveReportButton"})
            EXPECT_TRUE(ui.enabled(QString::fromUtf8(button))) << button;
        EXPECT_EQ(ui.text(QStringLiteral("toControllerButton")), QStringLiteral("К контроллеру"));
        EXPECT_EQ(ui.text(QStringLiteral("toListButton")), QStringLiteral("К списку контроллеров"));
        EXPECT_EQ(ui.text(QStringLiteral("_SaveReportButton")), QStringLiteral("Сохранить отчёт"));
    }
}

// The local page opens where this PC reached the controller (its own outbound address may be an
// LTE operator's, out of reach); registering the home is asked for after an install only.
TEST_F(OperationScreens, LocalPageIsWhereThePcReachedItAndAsksToRegisterOnlyAfterAnInstall)
{
    ControllerInfo lte = samples::healthyInfo();
    lte.ip = QStringLiteral("192.0.2.220");
    lte.lanIp = QStringLiteral("100.72.15.9");
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        ui.seam().setRunningOperation(row.operation);
        showComplete(true, lte);
        EXPECT_EQ(ui.text(QStringLiteral("localUrl")), QStringLiteral("http://192.0.2.220:8088/"));
        EXPECT_EQ(ui.text(QStringLiteral("localPageNote")), row.localPageNote);
    }
    EXPECT_EQ(describe(InstallerOperation::install).localPageNote,
              QStringLiteral("Открой её с телефона или ноутбука в этой же сети и зарегистрируйся — этот аккаунт станет "
                             "владельцем дома."));
}

TEST_F(OperationScreens, BackToTheControllerWithAndWithoutFacts)
{
    showComplete(true, samples::healthyInfo());
    ui.click(QStringLiteral("toControllerButton"));
    EXPECT_EQ(ui.controller().page(), InstallerPage::controller);
    EXPECT_TRUE(ui.isShown(QStringLiteral("controllerPage")));

    // No facts left: the credentials screen, where a full check starts at once (on loopback).
    ui.controller().setManualAddress(QStringLiteral("127.79.6.1"));
    showComplete(true, std::nullopt);
    ui.press(QStringLiteral("toControllerButton"), Qt::Key_Return);
    EXPECT_EQ(ui.controller().page(), InstallerPage::credentials);
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
    ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
}

TEST_F(OperationScreens, BackToTheListForgetsTheOperation)
{
    showComplete(false, samples::healthyInfo(), QStringLiteral("вывод\n"));
    ui.press(QStringLiteral("toListButton"), Qt::Key_Space);
    EXPECT_EQ(ui.controller().page(), InstallerPage::discovery);
    EXPECT_FALSE(ui.controller().result().has_value());
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
}

// The report button's own flow: "Сохраняем…" and no second click while the answer is awaited,
// then a transient message naming the file written into the Documents folder, or saying that
// nothing could be saved (here the Documents "folder" is a file).
TEST_F(OperationScreens, SaveButtonWaitsForItsAnswerAndThenTellsIt)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(documents.startsWith(QDir::homePath())) << "tests save into their private home only";
    QDir(documents).removeRecursively();
    QFile::remove(documents);

    struct Case {
        bool refused;
        QString messageStart;
    };
    for (const Case &c : {Case{false, QStringLiteral("Отчёт сохранён: ") + documents + QStringLiteral("/QELO-отчёт-")},
                          Case{true, QStringLiteral("Не удалось сохранить отчёт.")}}) {
        SCOPED_TRACE(c.refused ? "refused" : "written");
        if (c.refused) {
            QDir(documents).removeRecursively();
            QFile blocker(documents);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        showComplete(true, samples::healthyInfo());
        QQuickItem *button = ui.require(QStringLiteral("_SaveReportButton"));
        button->forceActiveFocus();
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(UiHarness::textOf(button), QStringLiteral("Сохраняем…"));
        EXPECT_FALSE(button->isEnabled());
        ASSERT_TRUE(spinUntil([&] { return !UiHarness::textOf(button).startsWith(QStringLiteral("Сохраняем")); }, 5s));
        ASSERT_TRUE(ui.isShown(QStringLiteral("transientMessage")));
        const QString message = ui.text(QStringLiteral("transientMessageText"));
        EXPECT_TRUE(message.startsWith(c.messageStart)) << message.toStdString();
        EXPECT_EQ(ui.color(QStringLiteral("transientMessageText")), palette::text);
        EXPECT_EQ(UiHarness::textOf(button), QStringLiteral("Сохранить отчёт"));
        EXPECT_TRUE(button->isEnabled());
        if (!c.refused) {
            QFile saved(message.mid(QStringLiteral("Отчёт сохранён: ").size()));
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), QByteArrayLiteral("QELO Installer"));
        }
    }
    QFile::remove(documents);
}

// The page button hands the gateway's local address to the platform's opener, and nothing else
// changes on the screen.
TEST_F(OperationScreens, OpenGatewayHandsTheLocalPageToTheOpener)
{
    QList<QUrl> opened;
    ui.controller().setUrlOpener([&opened](const QUrl &address) {
        opened.append(address);
        return true;
    });
    showComplete(true, samples::healthyInfo());
    ui.press(QStringLiteral("openGatewayButton"), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, 5s));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("http://192.168.0.220:8088/"))});
    EXPECT_EQ(ui.controller().page(), InstallerPage::complete);
    EXPECT_FALSE(ui.isShown(QStringLiteral("transientMessage")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("browserFailedNote")));
}

// No browser took the page: the screen says so and hands the address over by the clipboard.
TEST_F(OperationScreens, ABrowserThatDoesNotOpenIsSaidAndTheAddressCanBeCopied)
{
    int asked = 0;
    ui.controller().setUrlOpener([&asked](const QUrl &) {
        ++asked;
        return false;
    });
    showComplete(true, samples::healthyInfo());
    EXPECT_FALSE(ui.isShown(QStringLiteral("browserFailedNote")));
    ui.press(QStringLiteral("openGatewayButton"), Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("browserFailedNote"), 5s));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ui.text(QStringLiteral("browserFailedText")),
              QStringLiteral("Браузер не открылся. Скопируй адрес и открой его в браузере сам."));
    EXPECT_EQ(ui.color(QStringLiteral("browserFailedText")), palette::warning);

    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    ui.press(QStringLiteral("copyAddressButton"), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.0.220:8088/"));
    EXPECT_EQ(ui.text(QStringLiteral("transientMessageText")),
              QStringLiteral("Адрес скопирован: http://192.168.0.220:8088/"));
}

// A saved report's notice keeps the start of its path and the file's name in sight however long
// the path, holds the whole of it for the pointer, and opens the folder that holds the file.
TEST_F(OperationScreens, SavedReportNoticeKeepsThePathReadableAndOpensItsFolder)
{
    QList<QUrl> folders;
    bool folderOpens = true;
    ui.actions().setFolderOpener([&](const QUrl &folder) {
        folders.append(folder);
        return folderOpens;
    });
    ui.window()->resize(800, 600);
    showComplete(true, samples::healthyInfo());
    const QString path = QStringLiteral(
        "/home/someone/Документы/a/rather/deep/folder/of/this/person/QELO-отчёт-2026-12-17_20-50-01.txt");
    ui.actions().announceReport(path);
    ui.settle();

    QQuickItem *text = ui.require(QStringLiteral("transientMessageText"));
    EXPECT_EQ(UiHarness::textOf(text), QStringLiteral("Отчёт сохранён: ") + path);
    EXPECT_EQ(text->property("elide").toInt(), Qt::ElideMiddle);
    EXPECT_TRUE(text->property("truncated").toBool()) << "the path is longer than the window here";
    QQuickItem *toast = ui.require(QStringLiteral("transientMessage"));
    EXPECT_LE(toast->width(), ui.window()->width());
    EXPECT_EQ(ui.text(QStringLiteral("openReportFolderButton")), QStringLiteral("Открыть папку"));

    ui.press(QStringLiteral("openReportFolderButton"), Qt::Key_Space);
    EXPECT_EQ(folders,
              QList<QUrl>{
                  QUrl::fromLocalFile(QStringLiteral("/home/someone/Документы/a/rather/deep/folder/of/this/person"))});

    // No file manager: the whole path is written out instead.
    folderOpens = false;
    ui.press(QStringLiteral("openReportFolderButton"), Qt::Key_Space);
    EXPECT_EQ(ui.text(QStringLiteral("transientMessageText")),
              QStringLiteral("Не удалось открыть папку. Отчёт лежит здесь: ") + path);
    EXPECT_FALSE(ui.isShown(QStringLiteral("openReportFolderButton")));
    // A notice belongs to its screen: on the list of controllers it is gone.
    ui.press(QStringLiteral("toListButton"), Qt::Key_Space);
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("transientMessage")));
}

// The notice sizes itself from its text without asking the text, whose width follows it: no
// binding loop from the window's start on, and a short message gives a short notice, a long one a
// notice as wide as the window allows, its text wrapped.
TEST(TransientMessage, FitsItsTextWithoutABindingLoop)
{
    static QStringList warnings;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings.append(message); });
    {
        UiHarness ui;
        ui.seam().setInfo(samples::healthyInfo());
        ui.seam().setResult(OperationResult{true, QStringLiteral("Копия создана"), QString(), QString()});
        ui.seam().setPage(InstallerPage::complete);
        ui.notify();
        // A saved report's notice, then a plain one in its place (a second save that failed).
        ui.actions().announceReport(QStringLiteral("/home/someone/Документы/QELO-отчёт-2026-12-17T20-50-01.txt"));
        ui.settle();
        ui.actions().announce(QStringLiteral("Адрес скопирован"));
        ui.settle();
        QQuickItem *toast = ui.require(QStringLiteral("transientMessage"));
        const qreal shortWidth = toast->width();
        EXPECT_LT(shortWidth, ui.window()->width() / 2);
        QString longMessage;
        for (int i = 0; i < 40; ++i)
            longMessage += QStringLiteral("слово ");
        ui.actions().announce(longMessage);
        ui.settle();
        EXPECT_GT(toast->width(), shortWidth);
        EXPECT_LE(toast->width(), ui.window()->width() - 32);
        EXPECT_GT(ui.require(QStringLiteral("transientMessageText"))->property("lineCount").toInt(), 1);
    }
    qInstallMessageHandler(previous);
    for (const QString &warning : warnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("Binding loop"))) << warning.toStdString();
}

TEST_F(OperationScreens, SaveAnswerAfterLeavingTheScreenShowsNothing)
{
    showComplete(true, samples::healthyInfo());
    QMetaObject::invokeMethod(ui.require(QStringLiteral("_SaveReportButton")), "clicked");
    ui.controller().back(InstallerPage::discovery);
    spinFor(300ms);
    ui.settle();
    EXPECT_FALSE(ui.isShown(QStringLiteral("transientMessage")));
}

} // namespace
} // namespace qelo::test
