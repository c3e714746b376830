// The application against a real controller: Debian with systemd booted under QEMU on an
// emulated CPU (tests/fixtures/real-controller), Debian's sshd with PAM and logind, the vendor's
// installer stand-in putting a real systemd service there, real reboots and power cuts. One
// boot serves every case; each case brings the controller to the state it starts from.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/real-controller/real_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/async_test.h"
#include "support/step_rows.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qelo::test {
namespace {

using Op = InstallerOperation;

const QString kInstallerWaits = QStringLiteral("QELO installer: жду сервер обновлений");
const QString kInstallerPath = QStringLiteral("/install.sh");

class RealControllerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString arch = qEnvironmentVariable("QELO_REAL_CONTROLLER_ARCH", QStringLiteral("amd64"));
        s_controller = new RealController(arch);
        s_booted = s_controller->start();
        if (s_booted)
            std::printf("real controller (%s) up in %d s\n", qPrintable(arch), s_controller->readySeconds());
    }
    static void TearDownTestSuite()
    {
        delete s_controller;
        s_controller = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_booted) << s_controller->lastError().toStdString();
        ASSERT_TRUE(s_keys.isValid());
        ASSERT_TRUE(vendor.listen()) << vendor.lastError().toStdString();
        vendor.setAnswer(kInstallerPath, VendorServer::installer(VendorServer::standInInstaller()));
    }

    RealController &controller() { return *s_controller; }

    // The application's settings, for a controller whose every login takes seconds on its
    // emulated CPU.
    InstallerSettings settings() const { return settingsFor(vendor, 30s); }

    // A window of the application (a PC) that has checked the controller; null when the check
    // did not show the controller screen.
    std::unique_ptr<InstallerController> checkedWindow(const QString &knownHosts = QStringLiteral("known_hosts"))
    {
        auto window = std::make_unique<InstallerController>(settings());
        InstallerControllerSeam(*window).runner()->setKnownHostsPath(s_keys.filePath(knownHosts));
        window->setPort(QString::number(controller().port()));
        window->setManualAddress(controller().host());
        EXPECT_TRUE(window->useManualAddress());
        EXPECT_TRUE(spinUntil([&] { return !window->busy(); }, 180s)) << "the check did not end";
        EXPECT_EQ(window->page(), InstallerPage::controller) << window->error().value_or(QString()).toStdString();
        if (window->page() != InstallerPage::controller)
            return nullptr;
        return window;
    }

    std::shared_ptr<TaskOutcome<bool>> startOperation(InstallerController &window, Op operation,
                                                      std::optional<QString> backup = std::nullopt)
    {
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        collectVoid(window.perform(operation, std::move(backup)), outcome);
        return outcome;
    }

    ::testing::AssertionResult ended(InstallerController &window, const std::shared_ptr<TaskOutcome<bool>> &operation,
                                     std::chrono::milliseconds limit = 600s)
    {
        if (!spinUntil([&] { return operation->done; }, limit))
            return ::testing::AssertionFailure() << "the operation did not end; rows " << rowsOf(window).toStdString();
        if (operation->error)
            return ::testing::AssertionFailure()
                << "the operation raised " << errorText(operation->error).toStdString();
        if (window.page() != InstallerPage::complete || !window.result())
            return ::testing::AssertionFailure() << "no result shown";
        return ::testing::AssertionSuccess();
    }

    // Runs one operation to its end from the controller screen; whether it succeeded.
    ::testing::AssertionResult performed(InstallerController &window, Op operation,
                                         std::optional<QString> backup = std::nullopt)
    {
        if (window.page() == InstallerPage::complete)
            window.back(InstallerPage::controller);
        if (!spinUntil([&] { return window.page() == InstallerPage::controller && !window.busy(); }, 180s))
            return ::testing::AssertionFailure() << "no controller screen to start from";
        auto run = startOperation(window, operation, std::move(backup));
        if (auto ok = ended(window, run); !ok)
            return ok;
        if (!window.result()->success)
            return ::testing::AssertionFailure() << window.result()->message.toStdString() << "\n"
                                                 << window.log().toStdString();
        return ::testing::AssertionSuccess();
    }

    // How the vendor's installer stand-in behaves on the controller from now on ("slow N"); empty:
    // as it should.
    bool setVendorMode(const QString &mode)
    {
        const QString command = mode.isEmpty()
            ? QStringLiteral("rm -f /etc/qelo-sim/vendor-mode")
            : QStringLiteral("mkdir -p /etc/qelo-sim && echo '%1' > /etc/qelo-sim/vendor-mode").arg(mode);
        return controller().run(command).has_value();
    }

    // The gateway installed and running, whatever the case before left.
    ::testing::AssertionResult gatewayInstalled(InstallerController &window)
    {
        if (window.info() && window.info()->gatewayInstalled && window.info()->gatewayHealthy)
            return ::testing::AssertionSuccess();
        return performed(window, Op::install);
    }

    // What systemd says of the gateway's service: "active", "inactive", "failed"...
    QString serviceState()
    {
        return controller()
            .run(QStringLiteral("systemctl is-active qelo-gateway.service || true"))
            .value_or(QStringLiteral("?"))
            .trimmed();
    }

    VendorServer vendor;

    static inline RealController *s_controller = nullptr;
    static inline bool s_booted = false;
    static inline QTemporaryDir s_keys;
};

// Check, install, back up, update, restore a chosen copy and remove, each to its end through the
// installer controller, on systemd: the gateway's service runs and answers while installed, and
// is gone once removed.
TEST_F(RealControllerSuite, EveryOperationEndToEnd)
{
    auto window = checkedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->info().has_value());
    EXPECT_EQ(window->info()->hostname, QStringLiteral("wb-QEMU0024"));
    EXPECT_EQ(window->info()->lanIp, controller().host());
    if (window->info()->gatewayInstalled) {
        ASSERT_TRUE(performed(*window, Op::remove));
    }

    ASSERT_TRUE(performed(*window, Op::install));
    EXPECT_EQ(rowsOf(*window), QStringLiteral("DDDD"));
    ASSERT_TRUE(window->info().has_value());
    EXPECT_TRUE(window->info()->gatewayHealthy);
    EXPECT_EQ(window->info()->gatewayVersion, QStringLiteral("1.5.0"));
    EXPECT_EQ(serviceState(), QStringLiteral("active"));

    const qsizetype copies = window->info()->backups.size();
    ASSERT_TRUE(performed(*window, Op::backup));
    ASSERT_EQ(window->info()->backups.size(), copies + 1);
    const QString manual = window->info()->backups.value(0).name;
    EXPECT_TRUE(manual.startsWith(QStringLiteral("qelo-gateway-manual-"))) << manual.toStdString();

    ASSERT_TRUE(performed(*window, Op::update));
    EXPECT_EQ(window->info()->backups.size(), copies + 2); // the update's own copy
    EXPECT_TRUE(window->info()->gatewayHealthy);

    ASSERT_TRUE(performed(*window, Op::restore, manual));
    EXPECT_TRUE(window->info()->gatewayHealthy);
    EXPECT_EQ(serviceState(), QStringLiteral("active"));

    ASSERT_TRUE(performed(*window, Op::remove));
    EXPECT_FALSE(window->info()->gatewayInstalled);
    EXPECT_FALSE(window->info()->gatewayActive);
    EXPECT_EQ(serviceState(), QStringLiteral("inactive"));
    EXPECT_TRUE(window->info()->lastRun.succeeded());
    EXPECT_EQ(window->info()->lastRun.operation, QStringLiteral("remove"));
}

// The PC is killed while an update runs: the controller finishes it by itself, and the next
// check finds how it ended (or finds it still going and follows it to its end).
TEST_F(RealControllerSuite, ThePcKilledMidUpdate)
{
    {
        auto window = checkedWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(gatewayInstalled(*window));
    }
    ASSERT_TRUE(setVendorMode(QStringLiteral("slow 30")));
    const QString authority = s_keys.filePath(QStringLiteral("authority.pem"));
    {
        QFile pem(authority);
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        for (const QSslCertificate &certificate : VendorServer::testAuthority())
            pem.write(certificate.toPem());
    }
    QProcess app;
    app.start(QStringLiteral(QELO_RUN_APP),
              {controller().host(), QString::number(controller().port()),
               s_keys.filePath(QStringLiteral("known_hosts")), vendor.url(kInstallerPath), authority,
               QStringLiteral("update")});
    ASSERT_TRUE(spinUntil([&] { return app.readAllStandardOutput().contains("running"); }, 300s))
        << app.readAllStandardError().toStdString();
    spinFor(3s);
    app.kill();
    ASSERT_TRUE(app.waitForFinished(10'000));

    auto window = std::make_unique<InstallerController>(settings());
    InstallerControllerSeam(*window).runner()->setKnownHostsPath(s_keys.filePath(QStringLiteral("known_hosts")));
    window->setPort(QString::number(controller().port()));
    window->setManualAddress(controller().host());
    ASSERT_TRUE(window->useManualAddress());
    ASSERT_TRUE(spinUntil([&] { return !window->busy() && window->page() != InstallerPage::credentials; }, 180s));
    if (window->page() == InstallerPage::running) {
        ASSERT_TRUE(spinUntil([&] { return window->page() == InstallerPage::complete; }, 300s))
            << rowsOf(*window).toStdString();
    }
    if (window->page() == InstallerPage::complete) {
        ASSERT_TRUE(window->result().has_value());
        EXPECT_TRUE(window->result()->success) << window->result()->message.toStdString();
        EXPECT_EQ(rowsOf(*window), QStringLiteral("DDDDD"));
    }
    ASSERT_TRUE(window->info().has_value());
    EXPECT_EQ(window->info()->lastRun.operation, QStringLiteral("update"));
    EXPECT_TRUE(window->info()->lastRun.succeeded()) << window->info()->lastRun.status.toStdString();
    EXPECT_TRUE(window->info()->gatewayHealthy);
    ASSERT_TRUE(setVendorMode(QString()));
}

// The controller's link is cut for 20 s while the installer works: the screen says that the
// connection is made again, and the operation ends as it would have.
TEST_F(RealControllerSuite, ALinkCutForTwentySeconds)
{
    auto window = checkedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(gatewayInstalled(*window));
    ASSERT_TRUE(setVendorMode(QStringLiteral("slow 40")));
    window->back(InstallerPage::controller);
    auto operation = startOperation(*window, Op::update);
    ASSERT_TRUE(spinUntil([&] { return window->log().contains(kInstallerWaits); }, 300s));
    ASSERT_TRUE(controller().setLinkUp(false)) << controller().lastError().toStdString();
    EXPECT_TRUE(spinUntil([&] { return window->reconnecting(); }, 15s)) << "the screen never said so";
    spinFor(20s - 5s);
    EXPECT_EQ(window->page(), InstallerPage::running);
    ASSERT_TRUE(controller().setLinkUp(true)) << controller().lastError().toStdString();
    ASSERT_TRUE(ended(*window, operation));
    EXPECT_TRUE(window->result()->success) << window->result()->message.toStdString();
    EXPECT_EQ(rowsOf(*window), QStringLiteral("DDDDD"));
    EXPECT_TRUE(window->log().contains(QStringLiteral("QELO_DONE=QELO Gateway обновлён до 1.5.0.")));
    ASSERT_TRUE(setVendorMode(QString()));
}

// Two PCs at once: one runs, the other is told what runs, and nothing runs twice.
TEST_F(RealControllerSuite, TwoPcsAtOnce)
{
    auto first = checkedWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(gatewayInstalled(*first));
    first->back(InstallerPage::controller);
    auto second = checkedWindow(QStringLiteral("known_hosts_2"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(setVendorMode(QStringLiteral("slow 40")));
    const qsizetype copiesBefore = first->info()->backups.size();

    auto running = startOperation(*first, Op::update);
    ASSERT_TRUE(spinUntil([&] { return first->log().contains(kInstallerWaits); }, 300s));
    auto refused = startOperation(*second, Op::update);
    ASSERT_TRUE(ended(*second, refused));
    EXPECT_FALSE(second->result()->success);
    EXPECT_TRUE(second->result()->message.contains(QStringLiteral("На контроллере уже идёт другая операция")))
        << second->result()->message.toStdString();
    ASSERT_TRUE(ended(*first, running));
    EXPECT_TRUE(first->result()->success) << first->result()->message.toStdString();
    EXPECT_EQ(first->info()->backups.size(), copiesBefore + 1); // one update's copy, not two
    ASSERT_TRUE(setVendorMode(QString()));
}

// The controller is rebooted from inside while an update runs: the run reads as interrupted,
// the lock is free for the next operation, and the gateway is as the probe says, which is what
// systemd says.
TEST_F(RealControllerSuite, ACleanRebootMidRun)
{
    auto window = checkedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(gatewayInstalled(*window));
    ASSERT_TRUE(setVendorMode(QStringLiteral("slow 600")));
    window->back(InstallerPage::controller);
    auto operation = startOperation(*window, Op::update);
    ASSERT_TRUE(spinUntil([&] { return window->log().contains(kInstallerWaits); }, 300s));
    ASSERT_TRUE(controller().reboot()) << controller().lastError().toStdString();
    std::printf("rebooted in %d s\n", controller().readySeconds());
    ASSERT_TRUE(ended(*window, operation));
    EXPECT_FALSE(window->result()->success);
    EXPECT_TRUE(window->result()->message.startsWith(
        QStringLiteral("Операция «Обновить Gateway» не удалась. Операция прервалась на контроллере")))
        << window->result()->message.toStdString();
    ASSERT_TRUE(window->info().has_value());
    EXPECT_TRUE(window->info()->lastRun.interrupted()) << window->info()->lastRun.status.toStdString();
    const QString state = serviceState();
    EXPECT_EQ(window->info()->gatewayActive, state == QLatin1String("active")) << state.toStdString();

    ASSERT_TRUE(setVendorMode(QString()));
    ASSERT_TRUE(performed(*window, Op::backup)); // the lock is free
}

// A power cut just as a run ends (its script's last line is out, its status may not be on the
// disk yet): once the controller is back, the run's outcome is read right or said to be
// unknown, and the application says so within minutes, never following it for ten.
TEST_F(RealControllerSuite, APowerCutJustAfterARunEnded)
{
    auto window = checkedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(gatewayInstalled(*window));
    window->back(InstallerPage::controller);
    auto operation = startOperation(*window, Op::backup);
    ASSERT_TRUE(spinUntil([&] { return window->log().contains(QStringLiteral("QELO_DONE=")); }, 300s));
    ASSERT_TRUE(controller().powerCut()) << controller().lastError().toStdString();
    std::printf("back from the power cut in %d s\n", controller().readySeconds());
    ASSERT_TRUE(ended(*window, operation, 300s));
    const QString status = window->info() ? window->info()->lastRun.status : QString();
    if (window->result()->success) {
        EXPECT_EQ(status, QStringLiteral("0"));
    } else {
        EXPECT_TRUE(status == QLatin1String("interrupted") || status == QLatin1String("unknown")
                    || status == QLatin1String("0"))
            << status.toStdString() << ": " << window->result()->message.toStdString();
    }

    // A check afterwards reads the same record at once.
    auto again = checkedWindow();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->info()->lastRun.operation, QStringLiteral("backup"));
    EXPECT_FALSE(again->info()->lastRun.running());
}

// Where logind ends every process of a login at logout (KillUserProcesses=yes, root not
// excluded), a process that only left the login's session (setsid) goes with it; an operation's
// run does not: it runs in a scope unit of its own, and ends as it should.
TEST_F(RealControllerSuite, TheRunOutlivesItsLoginUnderKillUserProcesses)
{
    ASSERT_TRUE(
        controller()
            .run(QStringLiteral("mkdir -p /etc/systemd/logind.conf.d && "
                                "printf '[Login]\\nKillUserProcesses=yes\\nKillExcludeUsers=nobody\\n' > "
                                "/etc/systemd/logind.conf.d/qelo-kill.conf && systemctl restart systemd-logind"))
            .has_value())
        << controller().lastError().toStdString();
    // The fault this guards against: setsid alone does not outlive the login.
    ASSERT_TRUE(controller()
                    .run(QStringLiteral("setsid sh -c 'echo $$ > /root/setsid-sleep.pid; exec sleep 600' "
                                        "< /dev/null > /dev/null 2>&1 &"))
                    .has_value());
    spinFor(5s);
    const auto left = controller().run(
        QStringLiteral("pid=$(cat /root/setsid-sleep.pid); rm -f /root/setsid-sleep.pid; "
                       "if kill -0 \"$pid\" 2>/dev/null; then echo alive; kill \"$pid\"; else echo gone; fi"));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->trimmed(), QStringLiteral("gone")) << "logind left a setsid process of a closed login";

    auto window = checkedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(gatewayInstalled(*window));
    ASSERT_TRUE(setVendorMode(QStringLiteral("slow 20")));
    ASSERT_TRUE(performed(*window, Op::update));
    EXPECT_TRUE(window->info()->lastRun.succeeded()) << window->info()->lastRun.status.toStdString();

    ASSERT_TRUE(setVendorMode(QString()));
    ASSERT_TRUE(controller()
                    .run(QStringLiteral("rm -f /etc/systemd/logind.conf.d/qelo-kill.conf && systemctl restart "
                                        "systemd-logind"))
                    .has_value());
}

// The same scripts where sh and the tools are the image's busybox (first in root's PATH), GNU
// tar and systemd's tools aside.
TEST_F(RealControllerSuite, UnderTheImagesBusybox)
{
    ASSERT_TRUE(controller()
                    .run(QStringLiteral(
                        "for a in $(busybox --list); do case $a in tar|reboot|poweroff|halt|init|linuxrc) continue;; "
                        "esac; [ -e /usr/local/bin/$a ] || ln -s /bin/busybox /usr/local/bin/$a; done"))
                    .has_value());
    auto window = checkedWindow();
    ASSERT_TRUE(window);
    const auto shell = controller().run(QStringLiteral("readlink -f \"$(command -v sh)\""));
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(shell->trimmed(), QStringLiteral("/usr/bin/busybox"));
    if (window->info()->gatewayInstalled) {
        ASSERT_TRUE(performed(*window, Op::remove));
    }
    for (const Op operation : {Op::install, Op::backup, Op::update, Op::remove}) {
        SCOPED_TRACE(int(operation));
        ASSERT_TRUE(performed(*window, operation));
    }
    ASSERT_TRUE(controller()
                    .run(QStringLiteral("/usr/bin/find /usr/local/bin -type l -lname /bin/busybox -delete"))
                    .has_value());
}

} // namespace
} // namespace qelo::test
