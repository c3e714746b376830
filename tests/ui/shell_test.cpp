// The window and its screen host: header, error banner, screen switch, the column's width and
// scrolling, locale and fonts, the changed-host-key way out, and closing mid-operation.

#include "core/operation_table.h"
#include "core/user_texts.h"

#include "support/sample_states.h"
#include "support/ui_harness.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QLocale>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QTextLayout>

namespace qelo::test {
namespace {

QCoro::Task<QStringList> givePrefixes(QString prefix)
{
    co_return QStringList{prefix};
}

TEST(Shell, StartsOnDiscoveryWithHeaderAndNoBanner)
{
    UiHarness ui;
    EXPECT_EQ(ui.window()->title(), QStringLiteral("QELO Installer"));
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
    EXPECT_EQ(ui.text(QStringLiteral("headerTitle")), QStringLiteral("QELO Installer"));
    EXPECT_EQ(ui.text(QStringLiteral("headerTagline")), QStringLiteral("Подключение Wiren Board"));
    EXPECT_EQ(ui.text(QStringLiteral("logoLetter")), QStringLiteral("Q"));
    EXPECT_EQ(ui.color(QStringLiteral("logoTile")), palette::success);
    EXPECT_EQ(ui.window()->color(), QColor(0x07, 0x14, 0x11));
}

// The screens read the core's enumerations by their type's name only: unscoped, a page and a
// step row would share one name, Qelo.running, and whichever was registered last would win.
TEST(Shell, EnumerationsAreReadByTheirTypesName)
{
    UiHarness ui;
    QQmlComponent component(&ui.app().engine());
    component.setData("import QtQml\nimport QeloUi\nQtObject {\n"
                      "    property int page: Qelo.InstallerPage.running\n"
                      "    property int step: Qelo.RunStepState.running\n"
                      "    property bool unscoped: Qelo.running !== undefined\n"
                      "}\n",
                      QUrl());
    const std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("page").toInt(), int(InstallerPage::running));
    EXPECT_EQ(object->property("step").toInt(), int(RunStepState::running));
    EXPECT_FALSE(object->property("unscoped").toBool());
}

TEST(Shell, ToolkitTextsAreAmericanEnglish)
{
    UiHarness ui;
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(ui.app().engine().uiLanguage(), QStringLiteral("en_US"));
}

TEST(Shell, EachPageShowsItsScreen)
{
    struct Case {
        InstallerPage page;
        const char *screen;
    };
    const Case cases[] = {
        {InstallerPage::discovery, "discoveryPage"},   {InstallerPage::credentials, "credentialsPage"},
        {InstallerPage::controller, "controllerPage"}, {InstallerPage::running, "runningPage"},
        {InstallerPage::complete, "completePage"},
    };
    const QStringList screens{"discoveryPage", "credentialsPage", "controllerPage", "runningPage", "completePage"};
    UiHarness ui;
    ui.seam().setInfo(samples::healthyInfo());
    ui.seam().setResult(OperationResult{true, QStringLiteral("Готово"), QStringLiteral("Всё хорошо."), QString()});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        ui.seam().setPage(c.page);
        ui.notify();
        for (const QString &screen : screens)
            EXPECT_EQ(ui.isShown(screen), screen == QLatin1String(c.screen)) << screen.toStdString();
    }
}

TEST(Shell, BannerStandsBetweenHeaderAndScreenAndGoesWhenCleared)
{
    UiHarness ui;
    ui.seam().setPage(InstallerPage::credentials);
    ui.seam().setError(QStringLiteral("Проверь SSH-порт. Обычно это 22."));
    ui.notify();

    QQuickItem *header = ui.require(QStringLiteral("_Header"));
    QQuickItem *banner = ui.require(QStringLiteral("_ErrorBanner"));
    QQuickItem *screen = ui.require(QStringLiteral("credentialsPage"));
    EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")), QStringLiteral("Проверь SSH-порт. Обычно это 22."));
    EXPECT_EQ(ui.textOf(ui.require(QStringLiteral("errorBannerIcon"))), QStringLiteral("error_outline"));
    EXPECT_EQ(ui.color(QStringLiteral("errorBannerIcon")), palette::error);
    const qreal headerBottom = header->mapToScene(QPointF(0, header->height())).y();
    const qreal bannerTop = banner->mapToScene(QPointF(0, 0)).y();
    const qreal bannerBottom = banner->mapToScene(QPointF(0, banner->height())).y();
    EXPECT_LT(headerBottom, bannerTop);
    EXPECT_LT(bannerBottom, screen->mapToScene(QPointF(0, 0)).y());

    ui.seam().setError(std::nullopt);
    ui.notify();
    EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
}

TEST(Shell, LongBannerWrapsAcrossTheFullColumn)
{
    UiHarness ui;
    ui.seam().setError(QStringLiteral("Контроллер не ответил вовремя. ").repeated(12));
    ui.notify();
    QQuickItem *banner = ui.require(QStringLiteral("_ErrorBanner"));
    QQuickItem *page = ui.require(QStringLiteral("discoveryPage"));
    EXPECT_DOUBLE_EQ(banner->width(), page->width());
    EXPECT_GT(ui.require(QStringLiteral("errorBannerText"))->property("lineCount").toInt(), 2);
    EXPECT_FALSE(ui.require(QStringLiteral("errorBannerText"))->property("truncated").toBool());
}

TEST(Shell, ColumnIsAtMost880PixelsWideAndCentred)
{
    struct Case {
        int windowWidth;
        qreal columnWidth;
    };
    const Case cases[] = {{1200, 880}, {880, 880}, {600, 600}};
    UiHarness ui;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windowWidth);
        ui.window()->setWidth(c.windowWidth);
        ui.settle();
        QQuickItem *column = ui.require(QStringLiteral("homeColumn"));
        EXPECT_DOUBLE_EQ(column->width(), c.columnWidth);
        EXPECT_DOUBLE_EQ(column->mapToScene(QPointF(0, 0)).x(), (c.windowWidth - c.columnWidth) / 2);
    }
}

TEST(Shell, TallContentScrollsTogetherWithTheHeader)
{
    UiHarness ui;
    ui.window()->setHeight(500);
    ui.seam().setInfo(samples::healthyInfo());
    ui.seam().setPage(InstallerPage::controller);
    ui.notify();

    QQuickItem *scroller = ui.require(QStringLiteral("homeScroller"));
    QQuickItem *header = ui.require(QStringLiteral("_Header"));
    ASSERT_GT(scroller->property("contentHeight").toReal(), scroller->height());
    QQuickItem *bar = ui.require(QStringLiteral("homeScrollBar"));
    EXPECT_GT(bar->width(), 0);
    EXPECT_NEAR(bar->mapToScene(QPointF(bar->width(), 0)).x(), ui.window()->width(), 1.0);
    EXPECT_TRUE(bar->property("contentItem").value<QQuickItem *>()->isVisible());
    const qreal before = header->mapToScene(QPointF(0, 0)).y();
    scroller->setProperty("contentY", 200);
    ui.settle();
    EXPECT_DOUBLE_EQ(header->mapToScene(QPointF(0, 0)).y(), before - 200);

    // Short content sits in the middle of a tall window.
    ui.window()->setHeight(1600);
    ui.seam().setPage(InstallerPage::discovery);
    ui.notify();
    QQuickItem *column = ui.require(QStringLiteral("homeColumn"));
    const qreal top = column->mapToScene(QPointF(0, 0)).y();
    EXPECT_NEAR(top, (1600 - column->height()) / 2, 1.0);
}

// In a small window the controller screen is taller than the window: a scroll bar in plain sight
// says so (no hover needed), and the keyboard brings the first action and the last button into
// the window. A window that holds everything shows no bar.
TEST(Shell, SmallWindowsShowThatTheyScrollAndReachTheirActions)
{
    for (const QSize size : {QSize(1024, 600), QSize(800, 600), QSize(960, 780)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        UiHarness ui;
        ui.window()->resize(size);
        ui.seam().setInfo(samples::healthyInfo());
        ui.seam().setPage(InstallerPage::controller);
        ui.notify();

        QQuickItem *bar = ui.require(QStringLiteral("homeScrollBar"));
        QQuickItem *thumb = bar->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(thumb, nullptr);
        EXPECT_TRUE(thumb->isVisible());
        EXPECT_DOUBLE_EQ(thumb->opacity(), 1.0);
        EXPECT_GE(thumb->width(), 6);
        EXPECT_GE(thumb->property("color").value<QColor>().alphaF(), 0.4);
        EXPECT_TRUE(bar->property("background").value<QQuickItem *>()->isVisible());
        EXPECT_NEAR(bar->mapToScene(QPointF(bar->width(), 0)).x(), size.width(), 1.0);
        // The first action is whole in the window before any scrolling.
        QQuickItem *first = ui.require(QStringLiteral("action_update"));
        EXPECT_LE(first->mapRectToScene(QRectF(0, 0, first->width(), first->height())).bottom(), size.height());

        for (const char *name : {"action_update", "action_remove", "toListButton", "action_update"}) {
            SCOPED_TRACE(name);
            QQuickItem *control = ui.require(QString::fromUtf8(name));
            control->forceActiveFocus(Qt::TabFocusReason);
            ui.settle();
            const QRectF inScene = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
            EXPECT_GE(inScene.top(), 0);
            EXPECT_LE(inScene.bottom(), size.height());
        }
    }

    UiHarness ui;
    ui.window()->resize(1024, 1400);
    ui.seam().setInfo(samples::healthyInfo());
    ui.seam().setPage(InstallerPage::controller);
    ui.notify();
    EXPECT_FALSE(ui.isShown(QStringLiteral("homeScrollBar")));
}

// Every icon name the screens use must be a ligature of the icon font: a name the font lacks
// would show as its letters.
TEST(Shell, EveryIconNameIsOneGlyphOfTheIconFont)
{
    UiHarness ui;
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(24);
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
    const char *names[] = {"error_outline",
                           "check_circle",
                           "developer_board",
                           "chevron_right",
                           "circle",
                           "radio_button_unchecked",
                           "check",
                           "close",
                           "expand_less",
                           "expand_more",
                           "radio_button_checked",
                           "radio_button_off",
                           "autorenew",
                           "visibility",
                           "visibility_off"};
    QStringList icons;
    for (const char *name : names)
        icons << QString::fromLatin1(name);
    // And every operation's card.
    for (const OperationDescriptor &row : operationTable())
        icons << row.icon;
    for (const QString &name : icons) {
        QTextLayout layout(name, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        qsizetype glyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns())
            glyphs += run.glyphIndexes().size();
        EXPECT_EQ(glyphs, 1) << name.toStdString();
    }
}

// The icon font is looked up by its name in the folders of fonts, not at one system's path: here
// the system's data folders are replaced by one of the test's own, which holds a copy deep down.
TEST(Shell, IconFontIsFoundInTheDataFolders)
{
    const QString installed = QeloInstallerApp::iconFontPath();
    ASSERT_TRUE(installed.endsWith(QStringLiteral("/MaterialIcons-Regular.ttf"))) << installed.toStdString();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("fonts/truetype/icons")));
    const QString copy = data.filePath(QStringLiteral("fonts/truetype/icons/MaterialIcons-Regular.ttf"));
    ASSERT_TRUE(QFile::copy(installed, copy));
    // Only the data folders, the user's own (under HOME) included, are the test's for the lookup.
    struct Variable {
        const char *name;
        QString value;
        bool wasSet = qEnvironmentVariableIsSet(name);
        QByteArray before = qgetenv(name);
    };
    Variable variables[] = {{"XDG_DATA_DIRS", data.path()},
                            {"XDG_DATA_HOME", data.filePath(QStringLiteral("home/data"))},
                            {"HOME", data.filePath(QStringLiteral("home"))}};
    for (const Variable &v : variables)
        qputenv(v.name, QFile::encodeName(v.value));
    const QString found = QeloInstallerApp::iconFontPath();
    for (const Variable &v : variables) {
        if (v.wasSet)
            qputenv(v.name, v.before);
        else
            qunsetenv(v.name);
    }
    EXPECT_EQ(found, copy);
}

TEST(Shell, LogFontStandsInWithACyrillicMonospaceFace)
{
    UiHarness ui;
    QFont log(QStringLiteral("Consolas"));
    const QFontInfo info(log);
    EXPECT_TRUE(info.fixedPitch()) << info.family().toStdString();
    EXPECT_TRUE(QFontMetrics(log).inFont(QChar(u'Ж')));
}

TEST(Shell, HostKeyButtonShowsOnlyForAChangedHostKey)
{
    UiHarness ui;
    ui.seam().setPage(InstallerPage::credentials);
    ui.seam().setError(
        QeloError(ErrorKind::controllerRefused, QStringLiteral("Connection refused, host: 127.79.1.1, port: 22")));
    ui.notify();
    EXPECT_TRUE(ui.isShown(QStringLiteral("_ErrorBanner")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("hostKeyButton")));

    ui.seam().setError(samples::hostKeyChangedError(QStringLiteral("127.79.1.1"), 2222));
    ui.notify();
    EXPECT_TRUE(ui.isShown(QStringLiteral("hostKeyButton")));
}

TEST(Shell, TrustingTheNewHostKeyForgetsTheOldOneAndChecksAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    {
        QFile file(knownHosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[127.79.1.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOldKeyOldKeyOldKeyOldKeyOldKeyOldKeyOld\n"
                   "[127.79.1.2]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKeyOtherKey\n");
    }
    UiHarness ui;
    ui.seam().runner()->setKnownHostsPath(knownHosts);
    ui.controller().setManualAddress(QStringLiteral("127.79.1.1"));
    ui.controller().setPort(QStringLiteral("2222"));
    ui.seam().setPage(InstallerPage::credentials);
    ui.seam().setError(samples::hostKeyChangedError(QStringLiteral("127.79.1.1"), 2222));
    ui.notify();

    ui.click(QStringLiteral("hostKeyButton"));
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("hostKeyExplanation"), 5s));
    const QString explanation = ui.text(QStringLiteral("hostKeyExplanation"));
    EXPECT_TRUE(explanation.contains(QStringLiteral("127.79.1.1"))) << explanation.toStdString();
    EXPECT_TRUE(explanation.contains(QStringLiteral("порт 2222"))) << explanation.toStdString();
    EXPECT_TRUE(explanation.contains(QStringLiteral("переустановки"))) << explanation.toStdString();
    EXPECT_TRUE(explanation.contains(QStringLiteral("другое устройство"))) << explanation.toStdString();

    ui.click(QStringLiteral("confirmButton"));
    // The check starts afresh against the same loopback address, where nothing listens.
    ASSERT_TRUE(
        spinUntil([&] { return ui.controller().log().startsWith(QStringLiteral("Подключаемся к 127.79.1.1")); }, 5s));
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray left = file.readAll();
    EXPECT_FALSE(left.contains("[127.79.1.1]:2222"));
    EXPECT_TRUE(left.contains("[127.79.1.2]:2222"));
    ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
    EXPECT_FALSE(ui.isShown(QStringLiteral("hostKeyButton")));
}

// Trusting a changed key is the risky answer: "Отмена" and a bare Enter both forget nothing.
TEST(Shell, CancellingTheHostKeyDialogForgetsNothing)
{
    for (const bool byEnter : {false, true}) {
        SCOPED_TRACE(byEnter ? "Enter" : "Отмена");
        UiHarness ui;
        ui.controller().setManualAddress(QStringLiteral("127.79.1.1"));
        ui.seam().setPage(InstallerPage::credentials);
        const QeloError error = samples::hostKeyChangedError(QStringLiteral("127.79.1.1"), 22);
        ui.seam().setError(error);
        ui.notify();
        ui.click(QStringLiteral("hostKeyButton"));
        ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("cancelButton"), 5s));
        if (byEnter) {
            EXPECT_TRUE(ui.require(QStringLiteral("cancelButton"))->hasActiveFocus());
            QTest::keyClick(ui.window(), Qt::Key_Return);
        } else {
            ui.click(QStringLiteral("cancelButton"));
        }
        EXPECT_TRUE(ui.waitUntilHidden(QStringLiteral("hostKeyExplanation"), 5s));
        spinFor(100ms);
        EXPECT_EQ(ui.controller().error(), std::optional<QString>(friendlySshError(error)));
        EXPECT_EQ(ui.controller().errorKind(), ErrorKind::hostKeyChanged);
        EXPECT_TRUE(ui.controller().log().isEmpty());
    }
}

// Closing the window while a scan runs: the controller goes with the window and the scan's late
// answers reach nothing (the sanitizers watch this).
TEST(Shell, ClosingTheWindowMidScanLeavesNothingBehind)
{
    auto ui = std::make_unique<UiHarness>();
    Listener answering(QStringLiteral("127.79.7.20"), 0);
    ASSERT_TRUE(answering.listening());
    ui->seam().scanner()->setPortsForTesting(answering.port(), answering.port());
    ui->seam().scanner()->setPrefixSource([] { return givePrefixes(QStringLiteral("127.79.7")); });
    ui->click(QStringLiteral("scanButton"));
    EXPECT_TRUE(ui->controller().scanning());
    ui->window()->close();
    ui.reset();
    spinFor(1500ms);
    SUCCEED();
}

const QString kCloseGuardText = QStringLiteral(
    "Контроллер 127.79.7.22 выполняет операцию. Если закрыть окно, он доведёт её до конца сам — связь с этим "
    "компьютером ему для этого не нужна.\n\nЕё результат будет виден при следующей проверке контроллера: выбери его в "
    "списке снова.");

// While an operation runs (here only its screen is shown), closing the window first says that
// the controller finishes the operation by itself and where its result will show: staying is the
// default, closing the other answer.
TEST(Shell, ClosingDuringAnOperationAsksFirst)
{
    UiHarness ui;
    ui.controller().setManualAddress(QStringLiteral("127.79.7.22"));
    ui.seam().setPage(InstallerPage::running);
    ui.notify();

    ui.window()->close();
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("closeGuardExplanation"), 5s));
    EXPECT_TRUE(ui.window()->isVisible());
    EXPECT_EQ(ui.text(QStringLiteral("dialogTitle")), QStringLiteral("Операция ещё идёт"));
    EXPECT_EQ(ui.text(QStringLiteral("closeGuardExplanation")), kCloseGuardText);
    QQuickItem *wait = ui.require(QStringLiteral("cancelButton"));
    QQuickItem *closeAnyway = ui.require(QStringLiteral("confirmButton"));
    EXPECT_EQ(UiHarness::textOf(wait), QStringLiteral("Остаться"));
    EXPECT_EQ(wait->property("fillColor").value<QColor>(), palette::success);
    EXPECT_TRUE(wait->hasActiveFocus());
    EXPECT_EQ(UiHarness::textOf(closeAnyway), QStringLiteral("Закрыть окно"));
    EXPECT_EQ(closeAnyway->property("labelColor").value<QColor>(), palette::success);
    EXPECT_EQ(closeAnyway->property("fillColor").value<QColor>().alpha(), 0);
    // The default answer stands at the end of the row.
    EXPECT_GT(wait->mapToScene(QPointF(0, 0)).x(), closeAnyway->mapToScene(QPointF(0, 0)).x());

    // Escape answers nothing: the window stays, and the next close asks again.
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("closeGuardExplanation"), 5s));
    EXPECT_TRUE(ui.window()->isVisible());
    ui.window()->close();
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("closeGuardExplanation"), 5s));

    ui.click(QStringLiteral("confirmButton"));
    EXPECT_TRUE(spinUntil([&] { return !ui.window()->isVisible(); }, 5s));
}

// A read-only check in flight (its peer accepts and never speaks): closing ends the window
// without a question.
TEST(Shell, ClosingDuringACheckAsksNothing)
{
    auto ui = std::make_unique<UiHarness>();
    Listener silent(QStringLiteral("127.79.7.23"), 0);
    ASSERT_TRUE(silent.listening());
    ui->controller().setPort(QString::number(silent.port()));
    ui->controller().setManualAddress(QStringLiteral("127.79.7.23"));
    ASSERT_TRUE(ui->controller().useManualAddress());
    ui->settle();
    ASSERT_TRUE(ui->controller().busy());
    ASSERT_TRUE(ui->isShown(QStringLiteral("credentialsPage")));

    ui->window()->close();
    ui->settle();
    EXPECT_FALSE(ui->window()->isVisible());
    EXPECT_FALSE(ui->isShown(QStringLiteral("closeGuardExplanation")));
    ui.reset();
    spinFor(500ms);
}

} // namespace
} // namespace qelo::test
