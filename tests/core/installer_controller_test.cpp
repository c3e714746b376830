#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"
#include "support/loopback_peers.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qelo {
namespace {

using namespace std::chrono_literals;

ControllerInfo someInfo()
{
    ControllerInfo info;
    info.ip = QStringLiteral("192.168.0.220");
    info.hostname = QStringLiteral("wb-7A2KX4C1");
    return info;
}

// A controller in the state the completion screen shows after an operation.
void putOnCompletion(InstallerController &c, bool withInfo)
{
    InstallerControllerSeam seam(c);
    seam.setSelected(ControllerCandidate{QStringLiteral("192.168.0.220"), true});
    c.setManualAddress(QStringLiteral("192.168.0.220"));
    c.setPort(QStringLiteral("2222"));
    c.setUsername(QStringLiteral("admin"));
    c.setPassword(QStringLiteral("secret"));
    seam.setPage(InstallerPage::complete);
    seam.setInfo(withInfo ? std::optional(someInfo()) : std::nullopt);
    seam.setResult(OperationResult{true, QStringLiteral("Копия создана"), QStringLiteral("m"), QStringLiteral("r")});
    seam.setSteps({{QStringLiteral("controller"), QStringLiteral("Проверяем контроллер"), RunStepState::done}});
    seam.setLog(QStringLiteral("output\n"));
    seam.setNeedsPassword(true);
    seam.setCloud(QStringLiteral("1.4.0"), QStringLiteral("abc"));
    seam.setError(QStringLiteral("old message"));
}

TEST(InstallerController, StartsOnDiscoveryWithDefaults)
{
    InstallerController c;
    EXPECT_EQ(c.installerUrl().scheme(), "https");
    EXPECT_EQ(c.installerUrl().path(), "/install.sh");
    EXPECT_EQ(c.versionUrl().scheme(), "https");
    EXPECT_EQ(c.versionUrl().path(), "/install/version");
    EXPECT_EQ(c.factoryPassword(), "tulipcloud");
    ASSERT_NE(InstallerControllerSeam(c).runner(), nullptr);
    EXPECT_EQ(InstallerControllerSeam(c).runner()->connectTimeout(), 12s);
    ASSERT_NE(InstallerControllerSeam(c).scanner(), nullptr);
    EXPECT_EQ(InstallerControllerSeam(c).scanner()->timeout(), 700ms);
    EXPECT_EQ(InstallerControllerSeam(c).scanner()->concurrency(), 64);
    EXPECT_FALSE(InstallerControllerSeam(c).scanner()->cancelled());
    EXPECT_EQ(c.page(), InstallerPage::discovery);
    ASSERT_NE(c.candidates(), nullptr);
    EXPECT_TRUE(c.candidates()->isEmpty());
    EXPECT_FALSE(InstallerControllerSeam(c).selected());
    EXPECT_FALSE(c.scanning());
    EXPECT_FALSE(c.scanFinished());
    EXPECT_EQ(c.scanChecked(), 0);
    EXPECT_EQ(c.scanTotal(), 0);
    EXPECT_EQ(c.manualAddress(), "");
    EXPECT_EQ(c.port(), "22");
    EXPECT_EQ(c.username(), "root");
    EXPECT_EQ(c.password(), "tulipcloud");
    EXPECT_FALSE(c.needsPassword());
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.info());
    EXPECT_FALSE(c.cloudVersion());
    EXPECT_FALSE(c.cloudRevision());
    ASSERT_NE(c.steps(), nullptr);
    EXPECT_TRUE(c.steps()->isEmpty());
    EXPECT_EQ(c.log(), "");
    EXPECT_FALSE(c.result());
    EXPECT_FALSE(c.error());
}

TEST(InstallerController, SettingsAreTakenAtConstruction)
{
    InstallerSettings settings;
    settings.installerUrl = QUrl(QStringLiteral("https://127.0.0.1:4443/install.sh"));
    settings.versionUrl = QUrl(QStringLiteral("https://127.0.0.1:4443/install/version"));
    settings.factoryPassword = QStringLiteral("factory-2");
    settings.username = QStringLiteral("admin");
    settings.sshPort = 2222;
    settings.connectTimeout = 3s;
    settings.scanAttemptTimeout = 150ms;
    InstallerController c(settings);
    EXPECT_EQ(c.installerUrl(), settings.installerUrl);
    EXPECT_EQ(c.versionUrl(), settings.versionUrl);
    EXPECT_EQ(c.password(), "factory-2");
    EXPECT_EQ(c.factoryPassword(), "factory-2");
    EXPECT_EQ(c.username(), "admin");
    EXPECT_EQ(c.port(), "2222");
    EXPECT_EQ(InstallerControllerSeam(c).runner()->connectTimeout(), 3s);
    EXPECT_EQ(InstallerControllerSeam(c).scanner()->timeout(), 150ms);
}

// The controller starts with the factory password in its password field, sharing its text:
// letting the field go must not overwrite the factory password, which later checks still try.
TEST(InstallerController, LettingThePasswordGoKeepsTheFactoryPassword)
{
    InstallerSettings settings;
    settings.factoryPassword = unsharedCopy(QStringLiteral("factory-3"));
    InstallerController c(settings);
    c.dispose();
    EXPECT_EQ(c.password(), "");
    EXPECT_EQ(c.factoryPassword(), "factory-3");
}

TEST(InstallerController, ListenersAreCalledInOrderAndCanBeRemoved)
{
    InstallerController c;
    std::vector<int> calls;
    const auto first = InstallerControllerSeam(c).addListener([&] { calls.push_back(1); });
    InstallerControllerSeam(c).addListener([&] { calls.push_back(2); });
    InstallerControllerSeam seam(c);

    seam.notify();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    InstallerControllerSeam(c).removeListener(first);
    calls.clear();
    seam.notify();
    EXPECT_EQ(calls, (std::vector<int>{2}));

    c.dispose();
    calls.clear();
    seam.notify();
    EXPECT_TRUE(calls.empty());
}

TEST(InstallerController, ListenerRemovedDuringNotificationIsNotCalled)
{
    InstallerController c;
    std::vector<int> calls;
    InstallerController::ListenerId second = 0;
    InstallerControllerSeam(c).addListener([&] {
        calls.push_back(1);
        InstallerControllerSeam(c).removeListener(second);
    });
    second = InstallerControllerSeam(c).addListener([&] { calls.push_back(2); });
    InstallerControllerSeam(c).notify();
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST(InstallerController, NotificationAlsoEmitsTheChangeSignal)
{
    InstallerController c;
    QSignalSpy spy(&c, &InstallerController::changed);
    int listenerCalls = 0;
    InstallerControllerSeam(c).addListener([&] {
        ++listenerCalls;
        // Listeners run before the signal, after the changes are made.
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(c.page(), InstallerPage::credentials);
    });
    InstallerControllerSeam seam(c);
    seam.setPage(InstallerPage::credentials);
    seam.notify();
    EXPECT_EQ(listenerCalls, 1);
    EXPECT_EQ(spy.count(), 1);
}

TEST(InstallerController, PropertiesAreReadableThroughTheMetaObject)
{
    InstallerController c;
    EXPECT_EQ(c.property("page").value<InstallerPage>(), InstallerPage::discovery);
    EXPECT_EQ(c.property("port").toString(), "22");
    EXPECT_FALSE(c.property("error").isValid());
    EXPECT_FALSE(c.property("info").isValid());
    InstallerControllerSeam(c).setError(QStringLiteral("message"));
    EXPECT_EQ(c.property("error").toString(), "message");
    // Every field but the runner and the scanner is a property with the one change signal; the
    // password's is sent only when the controller replaces it, since each read is a copy.
    const QMetaObject *meta = c.metaObject();
    for (const char *name :
         {"page",          "candidates",    "selected", "scanning", "scanFinished",  "scanChecked", "scanTotal",
          "manualAddress", "port",          "username", "password", "needsPassword", "busy",        "info",
          "cloudVersion",  "cloudRevision", "steps",    "log",      "result",        "error",       "targetIp"}) {
        SCOPED_TRACE(name);
        const int index = meta->indexOfProperty(name);
        ASSERT_GE(index, 0);
        const QMetaProperty property = meta->property(index);
        EXPECT_TRUE(property.isReadable());
        EXPECT_TRUE(property.isConstant()
                    || property.notifySignal().name()
                        == (qstrcmp(name, "password") == 0 ? "passwordReplaced" : "changed"));
    }
}

TEST(InstallerController, TargetIpIsTheSelectedCandidateOrTheTrimmedAddress)
{
    InstallerController c;
    c.setManualAddress(QStringLiteral("  192.168.0.220 \t"));
    EXPECT_EQ(c.targetIp(), "192.168.0.220");
    InstallerControllerSeam(c).setSelected(ControllerCandidate{QStringLiteral("10.0.0.7"), false});
    c.setManualAddress(QStringLiteral("172.16.0.1"));
    EXPECT_EQ(c.targetIp(), "10.0.0.7");
}

TEST(InstallerController, EditingTheBoxesDoesNotNotify)
{
    InstallerController c;
    int calls = 0;
    InstallerControllerSeam(c).addListener([&] { ++calls; });
    QSignalSpy spy(&c, &InstallerController::changed);
    QSignalSpy replaced(&c, &InstallerController::passwordReplaced);
    c.setManualAddress(QStringLiteral("192.168.0.2"));
    c.setPort(QStringLiteral("2222"));
    c.setUsername(QStringLiteral("admin"));
    c.setPassword(QStringLiteral("x"));
    // The same through the properties the screens write.
    c.setProperty("port", QStringLiteral("2022"));
    c.setProperty("password", QStringLiteral("y"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(replaced.count(), 0);
    // Nor does a later notification of other things call the box's own edit a replacement.
    InstallerControllerSeam(c).notify();
    EXPECT_EQ(replaced.count(), 0);
    EXPECT_EQ(c.password(), "y");
    EXPECT_EQ(c.port(), "2022");
    EXPECT_EQ(c.username(), "admin");
}

TEST(InstallerController, ChooseSelectsCopiesTheAddressAndClearsTheError)
{
    InstallerController c;
    InstallerControllerSeam(c).setError(QStringLiteral("old"));
    // Port 0 ends the check that choosing starts before any connection is tried.
    c.setPort(QStringLiteral("0"));
    std::vector<std::pair<InstallerPage, std::optional<QString>>> seen;
    InstallerControllerSeam(c).addListener([&] { seen.emplace_back(c.page(), c.error()); });
    c.choose({QStringLiteral("127.0.0.9"), true});
    ASSERT_TRUE(InstallerControllerSeam(c).selected());
    EXPECT_EQ(InstallerControllerSeam(c).selected()->ip, "127.0.0.9");
    EXPECT_TRUE(InstallerControllerSeam(c).selected()->gatewayPortOpen);
    EXPECT_EQ(c.manualAddress(), "127.0.0.9");
    // The choice itself notifies first, on the list with the message gone; the check follows.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, InstallerPage::discovery);
    EXPECT_FALSE(seen[0].second);
    EXPECT_EQ(seen[1].first, InstallerPage::credentials);
}

TEST(InstallerController, BackToDiscoveryForgetsTheControllerButKeepsTheRest)
{
    InstallerController c;
    putOnCompletion(c, true);
    int calls = 0;
    InstallerControllerSeam(c).addListener([&] { ++calls; });
    QSignalSpy replaced(&c, &InstallerController::passwordReplaced);

    c.back(InstallerPage::discovery);

    EXPECT_EQ(c.page(), InstallerPage::discovery);
    EXPECT_FALSE(c.error());
    EXPECT_FALSE(c.info());
    EXPECT_EQ(c.password(), ""); // empty, not the factory password
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_FALSE(c.result());
    EXPECT_TRUE(c.steps()->isEmpty());
    EXPECT_EQ(c.log(), "");
    // Kept:
    ASSERT_TRUE(InstallerControllerSeam(c).selected());
    EXPECT_EQ(InstallerControllerSeam(c).selected()->ip, "192.168.0.220");
    EXPECT_EQ(c.manualAddress(), "192.168.0.220");
    EXPECT_EQ(c.port(), "2222");
    EXPECT_EQ(c.username(), "admin");
    EXPECT_TRUE(c.needsPassword());
    EXPECT_EQ(c.cloudVersion(), "1.4.0");
    EXPECT_EQ(c.cloudRevision(), "abc");
    EXPECT_EQ(calls, 1);
}

TEST(InstallerController, BackToControllerWithFactsShowsThem)
{
    InstallerController c;
    putOnCompletion(c, true);
    c.back(InstallerPage::controller);
    EXPECT_EQ(c.page(), InstallerPage::controller);
    EXPECT_FALSE(c.error());
    // Only the way back to the list forgets the operation.
    EXPECT_TRUE(c.result());
    EXPECT_EQ(c.log(), "output\n");
}

TEST(InstallerController, BackToControllerWithoutFactsGoesThroughCredentials)
{
    InstallerController c;
    putOnCompletion(c, false);
    c.setPort(QStringLiteral("0")); // the check this starts must end before connecting
    std::vector<std::pair<InstallerPage, std::optional<QString>>> seen;
    InstallerControllerSeam(c).addListener([&] { seen.emplace_back(c.page(), c.error()); });
    c.back(InstallerPage::controller);
    EXPECT_EQ(c.page(), InstallerPage::credentials);
    ASSERT_EQ(seen.size(), 2u);
    // Going back shows the credentials screen and leaves the message to the check it starts.
    EXPECT_EQ(seen[0].first, InstallerPage::credentials);
    EXPECT_EQ(seen[0].second, "old message");
    EXPECT_EQ(seen[1].second, "Проверь SSH-порт. Обычно это 22.");
}

TEST(InstallerController, BackFromCredentialsAndControllerReturnsToTheList)
{
    for (InstallerPage from : {InstallerPage::credentials, InstallerPage::controller}) {
        SCOPED_TRACE(int(from));
        InstallerController c;
        InstallerControllerSeam(c).setPage(from);
        c.back(InstallerPage::discovery);
        EXPECT_EQ(c.page(), InstallerPage::discovery);
    }
}

TEST(InstallerController, BackOffTheGraphChangesNothing)
{
    const struct {
        InstallerPage from;
        InstallerPage to;
    } cases[] = {
        {InstallerPage::running, InstallerPage::discovery}, // an operation cannot be left
        {InstallerPage::running, InstallerPage::controller},     {InstallerPage::discovery, InstallerPage::controller},
        {InstallerPage::credentials, InstallerPage::controller}, {InstallerPage::controller, InstallerPage::complete},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(int(k.from)).arg(int(k.to)).toStdString());
        InstallerController c;
        InstallerControllerSeam seam(c);
        seam.setPage(k.from);
        seam.setLog(QStringLiteral("kept"));
        int calls = 0;
        InstallerControllerSeam(c).addListener([&] { ++calls; });
        c.back(k.to);
        EXPECT_EQ(c.page(), k.from);
        EXPECT_EQ(c.log(), "kept");
        EXPECT_EQ(calls, 0);
    }
}

TEST(InstallerController, PageGraphHasExactlyTheDesignedEdges)
{
    using P = InstallerPage;
    const std::set<std::pair<P, P>> edges = {
        {P::discovery, P::credentials}, {P::credentials, P::controller}, {P::credentials, P::discovery},
        {P::controller, P::running},    {P::controller, P::discovery},   {P::running, P::complete},
        {P::complete, P::controller},   {P::complete, P::credentials},   {P::complete, P::discovery},
    };
    const P all[] = {P::discovery, P::credentials, P::controller, P::running, P::complete};
    for (P from : all) {
        for (P to : all) {
            SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(int(from)).arg(int(to)).toStdString());
            EXPECT_EQ(InstallerController::isPageTransition(from, to), edges.count({from, to}) == 1);
        }
    }
}

TEST(InstallerController, DisposedControllerNotifiesNothing)
{
    InstallerController c;
    int calls = 0;
    InstallerControllerSeam(c).addListener([&] { ++calls; });
    QSignalSpy spy(&c, &InstallerController::changed);
    c.dispose();
    EXPECT_TRUE(InstallerControllerSeam(c).isDisposed());
    c.setPort(QStringLiteral("0"));
    c.choose({QStringLiteral("127.0.0.1"), false});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(spy.count(), 0);
}

// The window may close while the controller's runner and scanner are busy: the controller goes
// at once, its work in flight ends on its own, and nothing reaches the controller afterwards.
TEST(InstallerControllerLifetime, DestroyedWhileItsRunnerAndScannerWork)
{
    test::SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());

    // Silent addresses keep the scan's attempts in flight until their own limit.
    const QString prefix = QStringLiteral("127.78.9");
    test::Listener portHolder(prefix + QStringLiteral(".0"), 0);
    ASSERT_TRUE(portHolder.listening());
    std::vector<std::unique_ptr<test::SilentAddress>> silent;
    for (int n = 1; n <= 8; ++n) {
        silent.push_back(
            std::make_unique<test::SilentAddress>(prefix + QStringLiteral(".%1").arg(n), portHolder.port()));
        ASSERT_TRUE(silent.back()->ready());
    }

    auto *c = new InstallerController;
    int notifications = 0;
    InstallerControllerSeam(*c).addListener([&] { ++notifications; });
    InstallerControllerSeam(*c).runner()->setKnownHostsPath(profile.filePath(QStringLiteral("known_hosts")));
    InstallerControllerSeam(*c).scanner()->setPortsForTesting(portHolder.port(), portHolder.port());
    InstallerControllerSeam(*c).scanner()->setConcurrency(8);
    InstallerControllerSeam(*c).scanner()->setPrefixSource(
        [prefix]() -> QCoro::Task<QStringList> { co_return QStringList{prefix}; });

    QPointer<InstallerController> alive(c);
    int piecesAfterDeath = 0;
    int piecesBefore = 0;
    int progressAfterDeath = 0;
    auto run = std::make_shared<test::TaskOutcome<SshResult>>();
    test::collect(InstallerControllerSeam(*c).runner()->run(
                      sshd.host(), sshd.port(), sshd.user(), sshd.password(),
                      QStringLiteral("echo started; sleep 5; echo late"), {},
                      [&](const QString &) { (alive ? piecesBefore : piecesAfterDeath)++; }),
                  run);
    auto scan = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(InstallerControllerSeam(*c).scanner()->scan([](const ControllerCandidate &) {},
                                                                  [&](int, int) {
                                                                      if (!alive)
                                                                          ++progressAfterDeath;
                                                                  }),
                      scan);
    ASSERT_TRUE(test::spinUntil([&] { return piecesBefore > 0; }, 20s));
    ASSERT_FALSE(scan->done);

    delete c;

    ASSERT_TRUE(test::spinUntil([&] { return run->done && scan->done; }, 20s));
    EXPECT_TRUE(run->error) << "a run whose runner is gone ends without a result";
    EXPECT_EQ(piecesAfterDeath, 0);
    EXPECT_EQ(progressAfterDeath, 0);
    EXPECT_EQ(notifications, 0);
}

} // namespace
} // namespace qelo
