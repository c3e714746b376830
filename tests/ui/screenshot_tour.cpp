// The screenshot tour: the real application, against simulated controllers in network
// namespaces of their own and a loopback stand-in of the vendor's site, driven through every
// screen the way a user would, with a PNG of each screen and dialog on the way. Run by
// scripts/screenshots under a virtual X display; needs root for the controllers' namespaces.
//
//   qelo-screenshot-tour FOLDER
//
// Exits 1 with the step that did not reach its state, 2 when it cannot start at all.

#include "tour_window.h"

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/network_guard.h"
#include "support/prefixes.h"
#include "support/private_home.h"
#include "ui/qelo_installer_app.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qelo::test {
namespace {

const QString kChangedPassword = QStringLiteral("Дом-2024");
const QString kWrongPassword = QStringLiteral("дом2024");

QString qs(const char *text)
{
    return QString::fromUtf8(text);
}

SimulatedController::Options inOwnNetwork(SimulatedController::Options options, const QString &hostname)
{
    options.ownNetwork = true;
    options.hostname = hostname;
    return options;
}

class ScreenshotTour {
public:
    ScreenshotTour(const QString &folder, const QString &home)
        : m_fresh(inOwnNetwork(SimulatedController::fresh(), QStringLiteral("wb-3F9D0B52")))
        , m_healthy(healthyOptions())
        , m_changed(inOwnNetwork(SimulatedController::changedPassword(kChangedPassword), QStringLiteral("wb-51C8E7A0")))
        ,
        // Reached by its typed address only: the scan's list shows the other three.
        m_foreign(inOwnNetwork(SimulatedController::foreignShell(), QStringLiteral("wb-0C4E9A71")))
        , m_knownHosts(QDir(home).filePath(QStringLiteral("known_hosts")))
        , m_folder(folder)
    {
        step("starting the simulated controllers");
        for (SimulatedController *controller : {&m_fresh, &m_healthy, &m_changed, &m_foreign}) {
            if (!controller->start())
                fail(QStringLiteral("a simulated controller did not start: ") + controller->lastError());
        }
        startVendor();
        startWindow();
    }

    void run()
    {
        discoveryAtStart();
        scanFindingNothing();
        scanFindingControllers();
        healthyController();
        freshController();
        foreignController();
        changedPasswordController();
        namesOnTheList();
        runFoundAgain();
        step("done");
        std::printf("screenshot tour: the gateway's page was asked to open %lld time(s), first %s\n",
                    static_cast<long long>(m_opened.size()), qPrintable(m_opened.value(0).toString()));
    }

    QString currentStep() const { return m_step; }

private:
    static SimulatedController::Options healthyOptions()
    {
        SimulatedController::Options options =
            inOwnNetwork(SimulatedController::healthyGateway(), QStringLiteral("wb-7A2KX4C1"));
        // Archives of a realistic size: the ones an operation makes, and the three already there.
        options.gatewayPayloadBytes = 64 * 1024;
        const qint64 sizes[] = {4'823'449, 5'138'022, 5'557'452};
        for (qsizetype i = 0; i < options.backups.size() && i < qsizetype(std::size(sizes)); ++i)
            options.backups[i].size = sizes[i];
        return options;
    }

    void step(const char *name)
    {
        m_step = qs(name);
        std::printf("screenshot tour: %s\n", name);
        std::fflush(stdout);
    }

    [[noreturn]] static void fail(const QString &why) { throw TourFailure(why.toStdString()); }

    void startVendor()
    {
        step("starting the vendor's stand-in");
        if (!m_vendor.listen())
            fail(QStringLiteral("the vendor's stand-in did not start: ") + m_vendor.lastError());
        m_vendor.setAnswer(QStringLiteral("/install.sh"), VendorServer::installer(VendorServer::standInInstaller()));
        m_vendor.setAnswer(QStringLiteral("/install/version"),
                           VendorServer::json(QByteArray("{\"version\":\"") + VendorServer::newVersion
                                              + "\",\"revision\":\"" + VendorServer::newRevision + "\"}"));
        if (VendorServer::testAuthority().isEmpty())
            fail(QStringLiteral("no test certificate authority for the vendor's stand-in"));
    }

    void startWindow()
    {
        step("starting the application");
        m_controller = std::make_unique<InstallerController>(settingsFor(m_vendor));
        m_app = std::make_unique<QeloInstallerApp>(*m_controller);
        if (!m_app->start() || !m_app->window())
            fail(QStringLiteral("the application's window did not start"));
        InstallerControllerSeam(*m_controller).runner()->setKnownHostsPath(m_knownHosts);
        // A scan walks the controllers' own networks and nothing else: never this machine's
        // real interfaces.
        m_networks = controllerNetworks();
        InstallerControllerSeam(*m_controller).scanner()->setInterfaceLister([this] {
            return QList<ControllerScanner::Interface>{test::wiredInterface(m_networks)};
        });
        // No browser: the gateway's page is only noted, and the screen says that none opened.
        m_controller->setUrlOpener([this](const QUrl &address) {
            m_opened.append(address);
            return false;
        });
        m_ui = std::make_unique<TourWindow>(m_app->window(), m_folder);
        m_ui->present();
    }

    QList<QHostAddress> controllerNetworks() const
    {
        QList<QHostAddress> addresses;
        for (const SimulatedController *controller : {&m_fresh, &m_healthy, &m_changed}) {
            const QHostAddress side(controller->testSideAddress());
            if (side.isNull() || !side.isInSubnet(QHostAddress(QStringLiteral("10.213.0.0")), 16))
                fail(QStringLiteral("a controller has no network of its own: ") + controller->testSideAddress());
            addresses.append(side);
        }
        return addresses;
    }

    // ---- What the screen must show ------------------------------------------------------------

    void expectPage(const char *page)
    {
        m_ui->waitUntil(page, [&] { return m_ui->isShown(qs(page)); });
    }

    void expectNoBanner()
    {
        if (m_ui->isShown(QStringLiteral("_ErrorBanner")))
            fail(QStringLiteral("an unexpected error banner: ") + m_ui->text(QStringLiteral("errorBannerText")));
    }

    void expectText(const char *item, const QString &expected)
    {
        const QString shown = m_ui->text(qs(item));
        if (shown != expected)
            fail(QStringLiteral("%1 reads «%2», expected «%3»").arg(qs(item), shown, expected));
    }

    void expectBanner(const QString &part)
    {
        m_ui->waitUntil(
            "the error banner", [&] { return m_ui->isShown(QStringLiteral("_ErrorBanner")); }, 10s);
        const QString shown = m_ui->text(QStringLiteral("errorBannerText"));
        if (!shown.contains(part))
            fail(QStringLiteral("the error banner reads «%1», expected it to contain «%2»").arg(shown, part));
    }

    QQuickItem *candidateRowOf(const SimulatedController &controller)
    {
        for (int index = 0; index < 16; ++index) {
            for (QQuickItem *row : m_ui->allShown(QStringLiteral("candidateRow%1").arg(index))) {
                if (row->property("ip").toString() == controller.host())
                    return row;
            }
        }
        fail(QStringLiteral("no row of the list for ") + controller.host());
    }

    void openDialog(const char *action)
    {
        m_ui->click(qs(action));
        m_ui->waitUntil(
            "the confirmation dialog", [&] { return m_ui->isShown(QStringLiteral("confirmExplanation")); }, 10s);
        // The dialog's enter transition, if the style has one.
        m_ui->pause(300ms);
    }

    void closeDialog()
    {
        m_ui->click(QStringLiteral("cancelButton"));
        m_ui->waitUntil(
            "the dialog closes", [&] { return !m_ui->isShown(QStringLiteral("confirmExplanation")); }, 10s);
    }

    // Clicks the action, confirms, and waits for the completion screen of its result.
    void performAndWait(const char *action)
    {
        openDialog(action);
        m_ui->click(QStringLiteral("confirmButton"));
        expectPage("runningPage");
    }

    void waitForResult(bool success)
    {
        m_ui->waitUntil(
            "the completion screen",
            [&] { return m_controller->result().has_value() && m_ui->isShown(QStringLiteral("completePage")); }, 180s);
        if (m_controller->result()->success != success)
            fail(QStringLiteral("the operation ended with «%1: %2»")
                     .arg(m_controller->result()->title, m_controller->result()->message));
    }

    void expandLog()
    {
        m_ui->click(QStringLiteral("logHeader"));
        m_ui->waitUntil(
            "the engineering log opens", [&] { return m_ui->isShown(QStringLiteral("logBox")); }, 10s);
    }

    void backToList()
    {
        m_ui->click(QStringLiteral("toListButton"));
        expectPage("discoveryPage");
    }

    void setVendorMode(SimulatedController &controller, const QString &mode)
    {
        if (!controller.setVendorMode(mode))
            fail(QStringLiteral("the vendor mode could not be set: ") + controller.lastError());
    }

    // ---- The tour -------------------------------------------------------------------------------

    void discoveryAtStart()
    {
        step("01 discovery");
        m_ui->resize(960, 780);
        expectPage("discoveryPage");
        if (m_ui->isShown(QStringLiteral("candidateRow0")) || !m_ui->require(QStringLiteral("scanButton"))->isEnabled())
            fail(QStringLiteral("the list is not empty and ready at the start"));
        expectNoBanner();
        m_ui->shoot(QStringLiteral("01-discovery"));
    }

    void scanFindingNothing()
    {
        step("03 discovery, nothing found");
        // A computer that lists no network of its own: the scan ends at once, with nothing.
        m_networks.clear();
        m_ui->resize(960, 780);
        m_ui->click(QStringLiteral("scanButton"));
        m_ui->waitUntil(
            "the scan ends", [&] { return m_controller->scanFinished() && !m_controller->scanning(); }, 30s);
        if (m_controller->candidates()->rowCount() != 0)
            fail(QStringLiteral("a scan without networks found something"));
        // An address typed only in part, and Enter.
        QQuickItem *address = m_ui->require(QStringLiteral("addressField"));
        m_ui->type(address, QStringLiteral("10.213"));
        m_ui->press(address, Qt::Key_Return);
        expectBanner(QStringLiteral("«10.213» — не адрес и не имя контроллера."));
        m_ui->shoot(QStringLiteral("03-discovery-not-found"));
        m_ui->clear(address);
        m_networks = controllerNetworks();
    }

    void scanFindingControllers()
    {
        step("02 discovery, scanning");
        m_ui->resize(960, 780);
        m_ui->click(QStringLiteral("scanButton"));
        m_ui->waitUntil(
            "two controllers found while the scan runs",
            [&] {
                return m_controller->scanning() && m_controller->candidates()->rowCount() >= 2
                    && m_controller->scanChecked() > 0;
            },
            60s);
        expectNoBanner();
        m_ui->shoot(QStringLiteral("02-discovery-scanning"));
        if (!m_controller->scanning())
            fail(QStringLiteral("the scan ended before its shot"));

        step("16 discovery, controllers found");
        m_ui->waitUntil(
            "the scan ends", [&] { return m_controller->scanFinished() && !m_controller->scanning(); }, 120s);
        if (m_controller->candidates()->rowCount() != 3)
            fail(QStringLiteral("the scan found %1 hosts, expected the 3 controllers")
                     .arg(m_controller->candidates()->rowCount()));
        // The healthy controller's gateway answers on its web port; the fresh one has none.
        if (!candidateRowOf(m_healthy)->property("gatewayPortOpen").toBool()
            || candidateRowOf(m_fresh)->property("gatewayPortOpen").toBool())
            fail(QStringLiteral("the gateway's web port was not told apart"));
        m_ui->shoot(QStringLiteral("16-discovery-found"));
    }

    void healthyController()
    {
        step("04 credentials, factory password being tried");
        m_ui->resize(960, 780);
        m_ui->click(candidateRowOf(m_healthy));
        expectPage("credentialsPage");
        if (!m_controller->busy())
            fail(QStringLiteral("the factory password was not being tried"));
        m_ui->shoot(QStringLiteral("04-credentials-factory-password"));
        if (!m_controller->busy())
            fail(QStringLiteral("the check ended before its shot"));

        step("07 controller");
        expectPage("controllerPage");
        m_ui->waitUntil(
            "the cloud's version", [&] { return m_controller->cloudRevision().has_value(); }, 30s);
        expectText("sectionTitle", QStringLiteral("wb-7A2KX4C1"));
        expectText("gatewayState", QStringLiteral("Работает"));
        expectNoBanner();
        m_ui->resize(960, 960);
        m_ui->shoot(QStringLiteral("07-controller"));

        step("14 controller, narrow");
        m_ui->resize(560, 1000);
        m_ui->shoot(QStringLiteral("14-controller-narrow"));

        step("15 controller, short window scrolled");
        m_ui->resize(960, 600);
        QQuickItem *scroller = m_ui->require(QStringLiteral("homeScroller"));
        const qreal overflow = scroller->property("contentHeight").toReal() - scroller->height();
        if (overflow <= 0)
            fail(QStringLiteral("the controller screen does not scroll in a short window"));
        m_ui->scrollTo(overflow / 2);
        m_ui->shoot(QStringLiteral("15-controller-scrolls"));

        step("09 restore dialog");
        m_ui->resize(960, 960);
        openDialog("action_restore");
        m_ui->click(QStringLiteral("backupRow1"));
        m_ui->waitUntil(
            "the second copy chosen",
            [&] {
                QQuickItem *row = m_ui->require(QStringLiteral("backupRow1"));
                return row->property("isChosen").toBool();
            },
            10s);
        m_ui->shoot(QStringLiteral("09-restore-dialog"));
        closeDialog();

        step("10 remove dialog");
        openDialog("action_remove");
        m_ui->shoot(QStringLiteral("10-remove-dialog"));
        closeDialog();

        step("26 update dialog");
        openDialog("action_update");
        m_ui->shoot(QStringLiteral("26-update-dialog"));
        closeDialog();

        step("13 completion after a failed update");
        setVendorMode(m_healthy, QStringLiteral("refuse"));
        performAndWait("action_update");
        waitForResult(false);
        m_ui->resize(960, 780);
        expandLog();
        m_ui->shoot(QStringLiteral("13-complete-failure"));
        setVendorMode(m_healthy, QString());
        backToList();
    }

    void freshController()
    {
        step("06 credentials, host key changed");
        // The fresh controller as if reinstalled since the last visit: the key remembered for
        // its address is another controller's.
        rememberWrongKeyFor(m_fresh, m_healthy);
        m_ui->resize(960, 780);
        m_ui->click(candidateRowOf(m_fresh));
        expectPage("credentialsPage");
        m_ui->waitUntil(
            "the check ends", [&] { return !m_controller->busy(); }, 60s);
        expectBanner(QStringLiteral("Ключ контроллера изменился"));
        m_ui->waitUntil(
            "the button to trust the new key", [&] { return m_ui->isShown(QStringLiteral("hostKeyButton")); }, 10s);
        m_ui->shoot(QStringLiteral("06-credentials-host-key-changed"));

        step("18 host key dialog");
        m_ui->click(QStringLiteral("hostKeyButton"));
        m_ui->waitUntil(
            "the host key dialog", [&] { return m_ui->isShown(QStringLiteral("hostKeyExplanation")); }, 10s);
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("18-host-key-dialog"));

        step("08 controller without the gateway");
        m_ui->click(QStringLiteral("confirmButton"));
        expectPage("controllerPage");
        m_ui->waitUntil(
            "the cloud's version", [&] { return m_controller->cloudRevision().has_value(); }, 30s);
        expectText("sectionTitle", QStringLiteral("wb-3F9D0B52"));
        expectText("gatewayState", QStringLiteral("Не установлен"));
        expectNoBanner();
        m_ui->shoot(QStringLiteral("08-controller-without-gateway"));

        step("11 running");
        // The installer waits a few seconds before its main work, so that the rows are caught
        // mid-way, and the question asked when the window is closed meanwhile.
        setVendorMode(m_fresh, QStringLiteral("slow 6"));
        performAndWait("action_install");
        expandLog();
        m_ui->waitUntil(
            "the install row running",
            [&] {
                return m_controller->steps()->stateOf(QStringLiteral("apply")) == RunStepState::running
                    && m_controller->log().contains(QStringLiteral("QELO installer"));
            },
            60s);
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("11-running"));
        if (m_controller->steps()->stateOf(QStringLiteral("apply")) != RunStepState::running)
            fail(QStringLiteral("the install row stopped running before its shot"));

        step("24 running, 1024x600");
        m_ui->resize(1024, 600);
        // Long enough for the clock of the operation to have moved.
        m_ui->pause(1500ms);
        m_ui->shoot(QStringLiteral("24-running-1024x600"));
        m_ui->resize(960, 780);

        step("20 closing the window while the install runs");
        m_app->window()->close();
        m_ui->waitUntil(
            "the question before closing", [&] { return m_ui->isShown(QStringLiteral("closeGuardExplanation")); }, 10s);
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("20-close-while-running"));
        if (m_controller->page() != InstallerPage::running)
            fail(QStringLiteral("the install ended before the question's shot"));
        m_ui->click(QStringLiteral("cancelButton"));
        m_ui->waitUntil(
            "the question answered", [&] { return !m_ui->isShown(QStringLiteral("closeGuardExplanation")); }, 10s);
        if (!m_app->window()->isVisible())
            fail(QStringLiteral("the window closed though the user chose to wait"));

        step("12 completion after an install");
        waitForResult(true);
        m_ui->shoot(QStringLiteral("12-complete-success"));
        setVendorMode(m_fresh, QString());

        step("19 report saved");
        m_ui->click(QStringLiteral("openGatewayButton"));
        m_ui->waitUntil(
            "the gateway's page asked to open", [&] { return !m_opened.isEmpty(); }, 10s);
        m_ui->waitUntil(
            "the note that no browser opened", [&] { return m_ui->isShown(QStringLiteral("browserFailedNote")); }, 10s);
        m_ui->click(QStringLiteral("_SaveReportButton"));
        m_ui->waitUntil(
            "the report saved message", [&] { return m_ui->isShown(QStringLiteral("transientMessage")); }, 30s);
        const QString message = m_ui->text(QStringLiteral("transientMessageText"));
        if (!message.startsWith(QStringLiteral("Отчёт сохранён: ")))
            fail(QStringLiteral("the report was not saved: ") + message);
        m_ui->shoot(QStringLiteral("19-report-saved"));
        step("25 report saved, 1024x600");
        m_ui->resize(1024, 600);
        m_ui->shoot(QStringLiteral("25-report-saved-1024x600"));
        m_ui->resize(960, 780);

        // Every controller shows its last operation after one: the small windows with that line.
        step("22 controller with its last operation, 1024x600");
        // The notice of the saved report belongs to the completion screen and goes with it.
        m_ui->click(QStringLiteral("toControllerButton"));
        expectPage("controllerPage");
        if (m_ui->isShown(QStringLiteral("transientMessage")))
            fail(QStringLiteral("the notice of the saved report stayed on the controller screen"));
        if (!m_ui->isShown(QStringLiteral("lastRunSummary")))
            fail(QStringLiteral("the controller screen does not show the last operation"));
        m_ui->resize(1024, 600);
        m_ui->shoot(QStringLiteral("22-controller-1024x600"));

        step("23 controller with its last operation, 800x600");
        m_ui->resize(800, 600);
        m_ui->shoot(QStringLiteral("23-controller-800x600"));

        step("27 update dialog for the version already installed");
        m_ui->resize(960, 960);
        openDialog("action_update");
        expectText("dialogTitle", QStringLiteral("Переустановить Gateway?"));
        m_ui->shoot(QStringLiteral("27-reinstall-dialog"));
        closeDialog();

        step("28 running a removal");
        setVendorMode(m_fresh, QStringLiteral("slow 4"));
        performAndWait("action_remove");
        m_ui->waitUntil(
            "the removal row running",
            [&] {
                return m_controller->steps()->stateOf(QStringLiteral("apply")) == RunStepState::running
                    && m_controller->log().contains(QStringLiteral("QELO installer"));
            },
            60s);
        m_ui->resize(960, 780);
        expandLog();
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("28-running-remove"));

        step("29 completion after a removal, its log");
        waitForResult(true);
        setVendorMode(m_fresh, QString());
        expandLog();
        m_ui->shoot(QStringLiteral("29-complete-remove"));

        step("30 controller after the removal");
        m_ui->click(QStringLiteral("toControllerButton"));
        expectPage("controllerPage");
        m_ui->resize(960, 960);
        m_ui->shoot(QStringLiteral("30-controller-after-remove"));
        m_ui->resize(960, 780);
        backToList();
    }

    void changedPasswordController()
    {
        step("05 credentials, own password");
        m_ui->click(candidateRowOf(m_changed));
        expectPage("credentialsPage");
        m_ui->waitUntil(
            "the password asked for", [&] { return m_controller->needsPassword() && !m_controller->busy(); }, 60s);
        expectNoBanner();
        QQuickItem *password = m_ui->require(QStringLiteral("passwordField"));
        if (!password->property("text").toString().isEmpty())
            fail(QStringLiteral("the password field is not empty"));
        m_ui->shoot(QStringLiteral("05-credentials-own-password"));

        step("17 credentials, wrong password");
        m_ui->type(password, kWrongPassword);
        m_ui->press(password, Qt::Key_Return);
        m_ui->waitUntil(
            "the wrong password's answer", [&] { return m_controller->error().has_value() && !m_controller->busy(); },
            60s);
        expectBanner(QStringLiteral("арол")); // "Пароль", "пароль"
        m_ui->shoot(QStringLiteral("17-credentials-wrong-password"));

        step("the right password");
        password = m_ui->require(QStringLiteral("passwordField"));
        m_ui->clear(password);
        m_ui->type(password, kChangedPassword);
        m_ui->press(password, Qt::Key_Return);
        expectPage("controllerPage");
        expectText("sectionTitle", QStringLiteral("wb-51C8E7A0"));
        expectNoBanner();
    }

    void foreignController()
    {
        step("21 credentials, the check did not pass, its log");
        m_ui->resize(960, 780);
        QQuickItem *address = m_ui->require(QStringLiteral("addressField"));
        m_ui->clear(address);
        m_ui->type(address, m_foreign.host());
        m_ui->press(address, Qt::Key_Return);
        expectPage("credentialsPage");
        m_ui->waitUntil(
            "the check ends", [&] { return !m_controller->busy(); }, 60s);
        expectBanner(QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог."));
        expandLog();
        if (!m_controller->log().contains(QStringLiteral("Service console")))
            fail(QStringLiteral("the log lacks the controller's answer: ") + m_controller->log());
        m_ui->shoot(QStringLiteral("21-credentials-check-log"));
        m_ui->click(QStringLiteral("backButton"));
        expectPage("discoveryPage");
    }

    void namesOnTheList()
    {
        step("31 discovery, the controllers named, a name typed");
        backToList();
        m_ui->resize(960, 780);
        // Each row checked on the way is named as the controller calls itself.
        for (const SimulatedController *controller : {&m_fresh, &m_healthy, &m_changed}) {
            QQuickItem *name = itemInside(candidateRowOf(*controller), QStringLiteral("candidateName"));
            if (!name || name->property("text").toString().isEmpty())
                fail(QStringLiteral("the row of %1 shows no name").arg(controller->host()));
        }
        // Emptied, the box keeps the focus and shows its hint: a name is welcome there.
        m_ui->clear(m_ui->require(QStringLiteral("addressField")));
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("31-discovery-names"));
    }

    // The window closed while an update runs, and a new one opened: the controller, typed by its
    // address, is found still at it, its rows done and running as the run has got.
    void runFoundAgain()
    {
        step("32 a run found again by a new window");
        m_ui->resize(960, 780);
        m_ui->click(candidateRowOf(m_healthy));
        expectPage("controllerPage");
        setVendorMode(m_healthy, QStringLiteral("slow 10"));
        performAndWait("action_update");
        m_ui->waitUntil(
            "the update row running",
            [&] {
                return m_controller->steps()->stateOf(QStringLiteral("apply")) == RunStepState::running
                    && m_controller->log().contains(QStringLiteral("QELO installer"));
            },
            60s);
        m_app->window()->close();
        m_ui->waitUntil(
            "the question before closing", [&] { return m_ui->isShown(QStringLiteral("closeGuardExplanation")); }, 10s);
        m_ui->click(QStringLiteral("confirmButton"));
        m_ui->waitUntil(
            "the window closed", [&] { return !m_app->window()->isVisible(); }, 10s);
        // The closed window goes; its controller, which still follows the run, stays until the
        // tour ends. The new window has a controller of its own, as a new process would.
        m_ui.reset();
        m_app.reset();
        m_closedControllers.push_back(std::move(m_controller));
        startWindow();
        m_ui->resize(960, 780);
        QQuickItem *field = m_ui->require(QStringLiteral("addressField"));
        m_ui->type(field, m_healthy.host());
        m_ui->press(field, Qt::Key_Return);
        expectPage("runningPage");
        m_ui->waitUntil(
            "the rows as the run has got",
            [&] {
                return m_controller->steps()->stateOf(QStringLiteral("backup")) == RunStepState::done
                    && m_controller->steps()->stateOf(QStringLiteral("apply")) == RunStepState::running;
            },
            30s);
        m_ui->pause(300ms);
        m_ui->shoot(QStringLiteral("32-running-found-again"));
        waitForResult(true);
        setVendorMode(m_healthy, QString());
    }

    // Writes the known-hosts entry for `target` with `other`'s host key.
    void rememberWrongKeyFor(const SimulatedController &target, const SimulatedController &other)
    {
        QFile key(other.folder() + QStringLiteral("/sshd/host_key.pub"));
        if (!key.open(QIODevice::ReadOnly))
            fail(QStringLiteral("no host key of the other controller: ") + key.fileName());
        const QList<QByteArray> parts = key.readAll().trimmed().split(' ');
        if (parts.size() < 2)
            fail(QStringLiteral("an unreadable host key: ") + key.fileName());
        QFile known(m_knownHosts);
        if (!known.open(QIODevice::Append))
            fail(QStringLiteral("cannot write ") + m_knownHosts);
        known.write(target.host().toUtf8() + ' ' + parts[0] + ' ' + parts[1] + '\n');
    }

    SimulatedController m_fresh;
    SimulatedController m_healthy;
    SimulatedController m_changed;
    SimulatedController m_foreign;
    VendorServer m_vendor;
    const QString m_knownHosts;
    const QString m_folder;
    QString m_step;
    QList<QHostAddress> m_networks;
    QList<QUrl> m_opened;
    // The window goes before the controller it shows.
    std::unique_ptr<InstallerController> m_controller;
    std::unique_ptr<QeloInstallerApp> m_app;
    std::unique_ptr<TourWindow> m_ui;
    std::vector<std::unique_ptr<InstallerController>> m_closedControllers;
};

void requestStop(int)
{
    tourStopRequested = 1;
}

} // namespace
} // namespace qelo::test

int main(int argc, char *argv[])
{
    using namespace qelo::test;
    // Remembered host keys, the saved report and every other per-user file stay in a home
    // folder of this run; only loopback and the controllers' own networks can be reached.
    QStandardPaths::setTestModeEnabled(true);
    const QString home = usePrivateHome();
    installNetworkGuard();
    // The tour closes a window and opens another, as a person does. Under Xvfb the render
    // thread of the closed window then crashed (in QRhi::beginFrame): frames are drawn on the
    // tour's own thread instead.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    if (argc != 2) {
        std::fprintf(stderr, "usage: qelo-screenshot-tour FOLDER\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "screenshot tour: needs root (the simulated controllers run in namespaces of their own)\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "screenshot tour: cannot make %s\n", qPrintable(folder));
        return 2;
    }

    // Ctrl+C or a kill ends the tour through its normal way out, which stops the controllers.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    QString step = QStringLiteral("setting up");
    try {
        ScreenshotTour tour(folder, home);
        try {
            tour.run();
        } catch (...) {
            step = tour.currentStep();
            throw;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "screenshot tour: FAILED at «%s»: %s\n", qPrintable(step), e.what());
        return 1;
    }
    return 0;
}
