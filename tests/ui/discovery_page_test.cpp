// The discovery screen: scan controls, progress, candidate rows and the address box, driven by
// the seam and by real scans of loopback prefixes (127.79.x) only.

#include "support/ui_harness.h"

#include <QSignalSpy>

namespace qelo::test {
namespace {

QCoro::Task<QStringList> givePrefixes(QString prefix)
{
    co_return QStringList{prefix};
}

// A listing of the PC's networks that takes three seconds.
QCoro::Task<QStringList> slowPrefixes(QString prefix)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(3000);
    co_await qCoro(timer).waitForTimeout();
    co_return QStringList{prefix};
}

const QString kIdleNote = QStringLiteral("Нажми «Найти контроллеры» — обойдём вашу сеть и покажем, что откликнулось.");
const QString kScanningNote = QStringLiteral("Обходим сеть — всё, что откликнется, появится здесь.");
const QString kNothingFound =
    QStringLiteral("Контроллеров не нашлось. Проверь, что Wiren Board включён и в этой же сети, или введи его адрес "
                   "или имя вручную ниже.");

TEST(DiscoveryPage, ScanStatesTable)
{
    struct Case {
        const char *name;
        bool scanning;
        bool finished;
        int checked;
        int total;
        // expected
        const char *scanLabel;
        bool stopShown;
        bool barShown;
        bool indeterminate;
        const char *count; // nullptr: no count
        const QString *note;
    };
    const Case cases[] = {
        {"before any scan", false, false, 0, 0, "Найти контроллеры", false, false, false, nullptr, &kIdleNote},
        {"scan not counted yet", true, false, 0, 0, "Ищем…", true, true, true, nullptr, &kScanningNote},
        {"scan under way", true, false, 96, 254, "Ищем…", true, true, false, "96 из 254", &kScanningNote},
        {"scan found nothing", false, true, 254, 254, "Найти контроллеры", false, false, false, "254 из 254",
         &kNothingFound},
        {"scan stopped early", false, true, 32, 254, "Найти контроллеры", false, false, false, "32 из 254",
         &kNothingFound},
    };
    UiHarness ui;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui.seam().setScan(c.scanning, c.finished, c.checked, c.total);
        ui.notify();
        EXPECT_EQ(ui.text(QStringLiteral("scanButton")), QString::fromUtf8(c.scanLabel));
        EXPECT_EQ(ui.enabled(QStringLiteral("scanButton")), !c.scanning);
        EXPECT_EQ(ui.isShown(QStringLiteral("stopButton")), c.stopShown);
        EXPECT_EQ(ui.isShown(QStringLiteral("scanProgress")), c.barShown);
        if (c.barShown) {
            QQuickItem *bar = ui.require(QStringLiteral("scanProgress"));
            EXPECT_EQ(bar->property("indeterminate").toBool(), c.indeterminate);
            if (!c.indeterminate) {
                EXPECT_NEAR(bar->property("value").toReal(), double(c.checked) / c.total, 1e-9);
            }
        }
        EXPECT_EQ(ui.isShown(QStringLiteral("scanCount")), c.count != nullptr);
        if (c.count) {
            EXPECT_EQ(ui.text(QStringLiteral("scanCount")), QString::fromUtf8(c.count));
            EXPECT_EQ(ui.color(QStringLiteral("scanCount")), palette::muted);
        }
        EXPECT_EQ(ui.text(QStringLiteral("scanNote")), *c.note);
    }
}

// Rows a person can tell apart: the controller's name where one is known, beside its address,
// and what answered in plain words.
TEST(DiscoveryPage, CandidateRowsShowNamesTheGatewayPortAndReplaceTheNote)
{
    UiHarness ui;
    ui.controller().candidates()->append({QStringLiteral("192.168.0.17"), false});
    ui.controller().candidates()->append({QStringLiteral("192.168.0.220"), true});
    ui.controller().candidates()->append({QStringLiteral("192.168.0.231"), false, QStringLiteral("wb-4F2A9C11")});
    ui.seam().setScan(true, false, 200, 254);
    ui.notify();

    EXPECT_FALSE(ui.isShown(QStringLiteral("scanNote")));
    struct Row {
        const char *name;
        const char *ip;
        const char *controllerName; // empty: none shown
        const char *icon;
        QColor iconColor;
        const char *note;
    };
    const Row rows[] = {
        {"candidateRow0", "192.168.0.17", "", "developer_board", palette::muted, "Контроллер отвечает"},
        {"candidateRow1", "192.168.0.220", "", "check_circle", palette::success, "QELO уже установлен"},
        {"candidateRow2", "192.168.0.231", "wb-4F2A9C11", "developer_board", palette::muted, "Контроллер отвечает"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QQuickItem *row = ui.require(QString::fromUtf8(r.name));
        QQuickItem *icon = UiHarness::inside(row, QStringLiteral("candidateIcon"));
        EXPECT_EQ(UiHarness::textOf(icon), QString::fromUtf8(r.icon));
        EXPECT_EQ(UiHarness::colorOf(icon), r.iconColor);
        const bool named = *r.controllerName != 0;
        QQuickItem *ip = UiHarness::inside(row, QStringLiteral("candidateIp"));
        EXPECT_EQ(UiHarness::textOf(ip), QString::fromUtf8(r.ip));
        // The name in bold where there is one; the address then beside it, muted.
        EXPECT_EQ(ip->property("font").value<QFont>().bold(), !named);
        EXPECT_EQ(UiHarness::colorOf(ip), named ? palette::muted : palette::text);
        QQuickItem *name = UiHarness::inside(row, QStringLiteral("candidateName"));
        EXPECT_EQ(name != nullptr, named);
        if (name) {
            EXPECT_EQ(UiHarness::textOf(name), QString::fromUtf8(r.controllerName));
            EXPECT_TRUE(name->property("font").value<QFont>().bold());
            EXPECT_FALSE(name->property("truncated").toBool()) << "a short name is shown whole";
            EXPECT_LT(name->mapToScene(QPointF()).x(), ip->mapToScene(QPointF()).x());
        }
        QQuickItem *note = UiHarness::inside(row, QStringLiteral("candidateNote"));
        EXPECT_EQ(UiHarness::textOf(note), QString::fromUtf8(r.note));
        EXPECT_EQ(UiHarness::colorOf(note), palette::muted);
    }
    // The list order is the model's order: the second row stands below the first.
    EXPECT_LT(ui.require(QStringLiteral("candidateRow0"))->mapToScene(QPointF()).y(),
              ui.require(QStringLiteral("candidateRow1"))->mapToScene(QPointF()).y());

    // A name learned later (the home's name server answers) shows in the row at once.
    ui.controller().candidates()->showNameServersName(QStringLiteral("192.168.0.17"), QStringLiteral("wb-7A2KX4C1"));
    ui.settle();
    EXPECT_EQ(UiHarness::textOf(
                  UiHarness::inside(ui.require(QStringLiteral("candidateRow0")), QStringLiteral("candidateName"))),
              QStringLiteral("wb-7A2KX4C1"));
}

// A row chooses its candidate: the credentials screen follows at once, for that address. The
// address is loopback, where nothing answers on the SSH port.
TEST(DiscoveryPage, CandidateRowChoosesItsCandidate)
{
    for (bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "Enter" : "click");
        UiHarness ui;
        ui.controller().candidates()->append({QStringLiteral("127.79.2.5"), false});
        ui.controller().candidates()->append({QStringLiteral("127.79.2.9"), true});
        ui.notify();
        if (byKeyboard)
            ui.press(QStringLiteral("candidateRow1"), Qt::Key_Return);
        else
            ui.click(QStringLiteral("candidateRow1"));
        EXPECT_EQ(ui.controller().page(), InstallerPage::credentials);
        EXPECT_EQ(ui.controller().targetIp(), QStringLiteral("127.79.2.9"));
        ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
        EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
    }
}

// The scan button runs a real scan; while it runs the stop button ends it.
TEST(DiscoveryPage, ScanButtonScansAndStopButtonStops)
{
    UiHarness ui;
    Listener ssh(QStringLiteral("127.79.3.40"), 0);
    ASSERT_TRUE(ssh.listening());
    ui.seam().scanner()->setPortsForTesting(ssh.port(), ssh.port());
    ui.seam().scanner()->setPrefixSource([] { return givePrefixes(QStringLiteral("127.79.3")); });

    ui.press(QStringLiteral("scanButton"), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return ui.controller().scanFinished(); }, 30s));
    ui.settle();
    EXPECT_EQ(ui.text(QStringLiteral("scanCount")), QStringLiteral("254 из 254"));
    EXPECT_EQ(UiHarness::textOf(
                  UiHarness::inside(ui.require(QStringLiteral("candidateRow0")), QStringLiteral("candidateIp"))),
              QStringLiteral("127.79.3.40"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("stopButton")));

    // A second scan whose address listing takes its time: stopped while it waits.
    ui.seam().scanner()->setPrefixSource([] { return slowPrefixes(QStringLiteral("127.79.3")); });
    ui.click(QStringLiteral("scanButton"));
    ASSERT_TRUE(ui.controller().scanning());
    EXPECT_EQ(ui.text(QStringLiteral("scanButton")), QStringLiteral("Ищем…"));
    EXPECT_FALSE(ui.enabled(QStringLiteral("scanButton")));
    EXPECT_TRUE(ui.require(QStringLiteral("scanProgress"))->property("indeterminate").toBool());
    ui.press(QStringLiteral("stopButton"), Qt::Key_Return);
    EXPECT_FALSE(ui.controller().scanning());
    EXPECT_FALSE(ui.isShown(QStringLiteral("stopButton")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("scanProgress")));
    EXPECT_TRUE(ui.enabled(QStringLiteral("scanButton")));
    spinFor(3500ms);
}

TEST(DiscoveryPage, AddressFieldWritesWithoutNotifyingAndKeepsItsTextOnRedraws)
{
    UiHarness ui;
    QQuickItem *field = ui.require(QStringLiteral("addressField"));
    QSignalSpy changes(&ui.controller(), &InstallerController::changed);
    ui.type(field, QStringLiteral("10.0.5"));
    EXPECT_EQ(ui.controller().manualAddress(), QStringLiteral("10.0.5"));
    EXPECT_EQ(changes.count(), 0);

    ui.seam().setScan(true, false, 16, 254);
    ui.notify();
    EXPECT_EQ(ui.require(QStringLiteral("addressField")), field);
    EXPECT_EQ(ui.textOf(field), QStringLiteral("10.0.5"));
    EXPECT_EQ(field->property("cursorPosition").toInt(), 6);
}

// A name is welcome in the box, and its label and hint say so.
TEST(DiscoveryPage, AddressFieldShowsItsLabelAndHint)
{
    UiHarness ui;
    QQuickItem *field = ui.require(QStringLiteral("addressField"));
    EXPECT_EQ(field->property("label").toString(), QStringLiteral("IP или имя контроллера"));
    EXPECT_EQ(field->property("placeholderText").toString(), QString());
    field->forceActiveFocus();
    ui.settle();
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("192.168.0.220 или wb-AB12CD34.local"));
    EXPECT_TRUE(field->property("labelFloats").toBool());
    // The hint stays whole inside the box, also in a narrow window.
    ui.window()->resize(800, 600);
    ui.settle();
    EXPECT_LE(field->property("contentWidth").toReal(), field->width());
}

// Enter in the address box and the "Дальше" button both hand the typed address to the controller.
TEST(DiscoveryPage, EnterAndNextUseTheTypedAddress)
{
    for (bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter ? "Enter" : "Дальше");
        UiHarness ui;
        ui.type(ui.require(QStringLiteral("addressField")), QStringLiteral("192.168.0"));
        if (byEnter)
            ui.press(QStringLiteral("addressField"), Qt::Key_Return);
        else
            ui.click(QStringLiteral("nextButton"));
        EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")),
                  QStringLiteral("«192.168.0» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — "
                                 "так: wb-AB12CD34.local."));
        EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));

        QQuickItem *field = ui.require(QStringLiteral("addressField"));
        field->setProperty("text", QString());
        ui.type(field, QStringLiteral(" 127.79.4.1 "));
        if (byEnter)
            ui.press(QStringLiteral("addressField"), Qt::Key_Enter);
        else
            ui.press(QStringLiteral("nextButton"), Qt::Key_Space);
        EXPECT_EQ(ui.controller().page(), InstallerPage::credentials);
        EXPECT_EQ(ui.controller().targetIp(), QStringLiteral("127.79.4.1"));
        ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 20s));
    }
}

// What is typed is an address, a name, or neither, and the banner says which; a box emptied by
// the user takes its error away, and only its own: another screen's error stays.
TEST(DiscoveryPage, TypedTextThatIsNeitherAnAddressNorANameSaysSoAndAnEmptiedBoxClearsIt)
{
    const struct {
        const char *typed;
        const char *error;
    } cases[] = {
        {"   ", "Введи адрес или имя контроллера: например, 192.168.0.220 или wb-AB12CD34.local."},
        {"192.168.0.256",
         "«192.168.0.256» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — "
         "так: wb-AB12CD34.local."},
        {"мой контроллер",
         "«мой контроллер» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя "
         "— так: wb-AB12CD34.local."},
        {"wb_4F2A9C11!",
         "«wb_4F2A9C11!» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — "
         "так: wb-AB12CD34.local."},
    };
    UiHarness ui;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        QQuickItem *field = ui.require(QStringLiteral("addressField"));
        ui.clear(field);
        ui.type(field, QString::fromUtf8(c.typed));
        ui.press(field, Qt::Key_Return);
        EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")), QString::fromUtf8(c.error));
        EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));

        // Emptied by the user: the banner goes.
        ui.clear(field);
        EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
        EXPECT_FALSE(ui.controller().error().has_value());
    }
    // A long text is quoted in part.
    ui.type(ui.require(QStringLiteral("addressField")), QString(80, QLatin1Char('x')) + QStringLiteral("!"));
    ui.press(ui.require(QStringLiteral("addressField")), Qt::Key_Return);
    EXPECT_TRUE(ui.text(QStringLiteral("errorBannerText"))
                    .startsWith(QStringLiteral("«") + QString(39, QLatin1Char('x')) + QStringLiteral("…» — не адрес")));

    // An error that is not about the box (the scan's) stays when the box is emptied.
    ui.clear(ui.require(QStringLiteral("addressField")));
    ui.seam().setError(QStringLiteral("Не получилось узнать сети этого компьютера."));
    ui.notify();
    ui.type(ui.require(QStringLiteral("addressField")), QStringLiteral("1"));
    ui.clear(ui.require(QStringLiteral("addressField")));
    EXPECT_TRUE(ui.isShown(QStringLiteral("_ErrorBanner")));
}

// A controller's name in the address box: the screen says that it is being looked up, and a name
// that is not found stays on this screen with the banner. A stand-in answers for the resolver.
TEST(DiscoveryPage, TypedNameIsLookedUpWhileTheScreenSaysSo)
{
    auto answer = std::make_shared<bool>(false);
    InstallerSettings settings;
    settings.installerUrl = QUrl(QStringLiteral("https://127.0.0.1:1/install.sh"));
    settings.versionUrl = QUrl(QStringLiteral("https://127.0.0.1:1/install/version"));
    settings.nameResolver = [answer](QString) -> QCoro::Task<NameLookup> {
        while (!*answer)
            co_await QCoro::sleepFor(20ms);
        co_return NameLookup{std::nullopt, QStringLiteral("Name or service not known")};
    };
    UiHarness ui(settings);
    EXPECT_FALSE(ui.isShown(QStringLiteral("resolvingNote")));
    ui.type(ui.require(QStringLiteral("addressField")), QStringLiteral("wb-4F2A9C11.local"));
    ui.click(QStringLiteral("nextButton"));
    ui.settle();
    EXPECT_TRUE(ui.isShown(QStringLiteral("resolvingNote")));
    EXPECT_EQ(ui.text(QStringLiteral("resolvingNote")), QStringLiteral("Ищем wb-4F2A9C11.local в сети…"));
    EXPECT_FALSE(ui.isShown(QStringLiteral("errorBannerText")));

    *answer = true;
    ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("resolvingNote"), 10s));
    EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")),
              QStringLiteral("Контроллер с именем wb-4F2A9C11.local не нашёлся в этой сети. Проверь имя или введи его "
                             "адрес в виде 192.168.0.220."));
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
}

} // namespace
} // namespace qelo::test
