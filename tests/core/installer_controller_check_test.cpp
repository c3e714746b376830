// The controller check end to end against simulated controllers on loopback (one with a healthy
// gateway that takes the factory password, one whose password was changed, one whose login
// shell is no POSIX shell) and a loopback stand-in for the cloud version endpoint.

#include "core/address_rules.h"
#include "core/host_key_store.h"
#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/ssh_runner.h"
#include "core/text_rules.h"
#include "core/user_texts.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/sshd/sshd_fixture.h"
#include "fixtures/vendor/vendor_server.h"
#include "support/async_test.h"
#include "support/controller_faults.h"
#include "support/healthy_gateway_facts.h"
#include "support/loopback_peers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::Listener;
using test::SimulatedController;
using test::spinUntil;
using test::SshdFixture;
using test::VendorServer;

const QString kFactory = QStringLiteral("tulipcloud");
const QString kMarkerMessage = QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог.");
const QString kPortMessage = QStringLiteral("Проверь SSH-порт. Обычно это 22.");
const QString kAddressMessage = QStringLiteral(
    "«192.168..1» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — так: wb-AB12CD34.local.");
const QString kRejectedLogin = QStringLiteral(
    "Контроллер не принял логин или пароль. Проверь пользователя (на новом контроллере это root) и пароль.");

// Three controllers for the whole suite: starting one costs far more than a check.
class Controllers {
public:
    Controllers()
        : factory(SimulatedController::healthyGateway())
        , changed(SimulatedController::changedPassword(QStringLiteral("Changed-Pa55")))
        , foreign(SimulatedController::foreignShell())
    {
        for (SimulatedController *controller : {&factory, &changed, &foreign}) {
            if (!controller->start())
                error += controller->lastError() + QLatin1Char('\n');
        }
    }

    SimulatedController factory;
    SimulatedController changed;
    SimulatedController foreign;
    QString error;
};

class ControllerCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_servers = new Controllers; }
    static void TearDownTestSuite()
    {
        delete s_servers;
        s_servers = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_servers->error.isEmpty()) << s_servers->error.toStdString();
        ASSERT_TRUE(m_keys.isValid());
        ASSERT_TRUE(m_cloud.listen()) << m_cloud.lastError().toStdString();
        setCloudAnswer(VendorServer::json(R"({"version":"1.5.0","revision":"r900","notes":[1,2]})"));
        makeController();
    }

    void makeController(std::chrono::milliseconds cloudTimeout = 10s)
    {
        InstallerSettings settings;
        settings.versionUrl = QUrl(m_cloud.url(kVersionPath));
        settings.trustedAuthorities = VendorServer::testAuthority();
        settings.cloudVersionTimeout = cloudTimeout;
        c = std::make_unique<InstallerController>(settings);
        InstallerControllerSeam(*c).runner()->setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    }

    void target(const SimulatedController &server, const QString &port = {})
    {
        c->setPort(port.isEmpty() ? QString::number(server.port()) : port);
        c->setManualAddress(server.host());
    }

    // Waits for a check started without waiting (choose, useManualAddress) to end.
    bool settled()
    {
        return spinUntil([&] { return !c->busy(); }, 60s);
    }

    void setCloudAnswer(VendorServer::Answer answer) { m_cloud.setAnswer(kVersionPath, std::move(answer)); }

    // The vendor's cloud version endpoint, stood in for over HTTPS.
    static inline const QString kVersionPath = QStringLiteral("/install/version");
    static Controllers *s_servers;
    QTemporaryDir m_keys;
    VendorServer m_cloud;
    std::unique_ptr<InstallerController> c;
};

Controllers *ControllerCheck::s_servers = nullptr;

// The typed address becomes plain dotted decimal once, and that form is used everywhere: the
// system's resolver would read "127.0.0.010" as 127.0.0.8.
TEST(ControllerCheckRules, TypedAddressBecomesPlainDottedDecimal)
{
    const struct {
        const char *typed;
        const char *plain;
    } cases[] = {
        {"127.0.0.010", "127.0.0.10"},
        {"192.168.001.005", "192.168.1.5"},
        {" +1.0x10.0.1 ", "1.16.0.1"},
        {"10.0.0.1", "10.0.0.1"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.typed);
        EXPECT_EQ(_plainIPv4(trimmedText(QString::fromUtf8(k.typed))), QString::fromUtf8(k.plain));
        InstallerController c;
        InstallerControllerSeam(c).runner()->setKnownHostsPath(
            QStringLiteral("/nonexistent/known_hosts")); // nothing is reached
        c.setManualAddress(QString::fromUtf8(k.typed));
        // Asks at once: no login is tried.
        InstallerControllerSeam(c).refuseFactoryPassword(QString::fromUtf8(k.plain), 22);
        ASSERT_TRUE(c.useManualAddress());
        EXPECT_EQ(c.targetIp(), QString::fromUtf8(k.plain));
        EXPECT_EQ(c.manualAddress(), QString::fromUtf8(k.typed)); // the box keeps what was typed
    }
    EXPECT_FALSE(_plainIPv4(QStringLiteral("127.1")).has_value());
}

TEST(ControllerCheckRules, TypedAddressIsTrimmedOrRejected)
{
    InstallerController c;
    c.setManualAddress(QStringLiteral("192.168..1"));
    int notified = 0;
    InstallerControllerSeam(c).addListener([&] { ++notified; });
    EXPECT_FALSE(c.useManualAddress());
    EXPECT_EQ(c.error(), kAddressMessage);
    EXPECT_EQ(c.page(), InstallerPage::discovery);
    EXPECT_FALSE(InstallerControllerSeam(c).selected().has_value());
    EXPECT_EQ(notified, 1);

    // Emptied, the box takes its error away, notifying once; typing alone notifies nothing.
    c.setManualAddress(QStringLiteral("192.168..1 "));
    EXPECT_EQ(notified, 1);
    c.setManualAddress(QString());
    EXPECT_FALSE(c.error().has_value());
    EXPECT_EQ(notified, 2);
    c.setManualAddress(QString());
    EXPECT_EQ(notified, 2);
}

TEST_F(ControllerCheck, TypedAddressWithBlanksIsAcceptedAndLookedAt)
{
    target(s_servers->factory);
    c->setManualAddress(QStringLiteral("  127.0.0.1\t"));
    EXPECT_TRUE(c->useManualAddress());
    ASSERT_TRUE(InstallerControllerSeam(*c).selected().has_value());
    EXPECT_EQ(InstallerControllerSeam(*c).selected()->ip, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(InstallerControllerSeam(*c).selected()->gatewayPortOpen);
    EXPECT_EQ(c->manualAddress(), QStringLiteral("  127.0.0.1\t"));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->page(), InstallerPage::controller);
}

TEST_F(ControllerCheck, BadPortTextsNeverConnect)
{
    Listener peer(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(peer.listening());
    c->setManualAddress(QStringLiteral("127.0.0.1"));
    for (const char *port : {"0", "65536", "22a", "", " ", "-22"}) {
        SCOPED_TRACE(port);
        c->setPort(QString::fromUtf8(port));
        InstallerControllerSeam(*c).setPage(InstallerPage::credentials);
        await(c->checkController());
        EXPECT_EQ(c->error(), kPortMessage);
        EXPECT_FALSE(c->busy());
        EXPECT_EQ(c->page(), InstallerPage::credentials);
    }
    EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(ControllerCheck, FactoryPasswordAcceptedOpensTheControllerScreen)
{
    target(s_servers->factory, QStringLiteral(" %1 ").arg(s_servers->factory.port()));
    struct Seen {
        InstallerPage page;
        bool busy;
        bool hasInfo;
        bool hasCloud;
    };
    std::vector<Seen> seen;
    InstallerControllerSeam(*c).addListener([&] {
        seen.push_back({c->page(), c->busy(), c->info().has_value(), c->cloudRevision().has_value()});
    });

    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(spinUntil([&] { return c->cloudRevision().has_value(); }));

    // choose; the busy credentials screen; the check starting; the facts; the cloud answer.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].page, InstallerPage::discovery);
    EXPECT_FALSE(seen[0].busy);
    EXPECT_EQ(seen[1].page, InstallerPage::credentials);
    EXPECT_TRUE(seen[1].busy);
    EXPECT_EQ(seen[2].page, InstallerPage::credentials);
    EXPECT_TRUE(seen[2].busy);
    EXPECT_EQ(seen[3].page, InstallerPage::controller);
    EXPECT_FALSE(seen[3].busy);
    EXPECT_TRUE(seen[3].hasInfo);
    EXPECT_FALSE(seen[3].hasCloud);
    EXPECT_TRUE(seen[4].hasCloud);

    EXPECT_EQ(c->password(), kFactory);
    EXPECT_FALSE(c->needsPassword());
    EXPECT_FALSE(c->error().has_value());
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\n\nQELO_PROBE=1\n")))
        << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("\nlan_ip=")));
    EXPECT_FALSE(c->log().contains(kFactory));
    ASSERT_TRUE(c->info().has_value());
    const ControllerInfo &info = *c->info();
    EXPECT_EQ(info.ip, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(test::hasHealthyGatewayFacts(info));
    EXPECT_EQ(info.backupCount, 3);
    EXPECT_EQ(info.backups.size(), 3);
    EXPECT_FALSE(info.backupLatest.isEmpty());
    EXPECT_TRUE(info.updateAvailable(c->cloudRevision()));
    EXPECT_EQ(c->cloudVersion(), QStringLiteral("1.5.0"));
    EXPECT_EQ(c->cloudRevision(), QStringLiteral("r900"));
}

TEST_F(ControllerCheck, FactoryPasswordRejectedAsksQuietly)
{
    target(s_servers->changed);
    // What the password box is told to show: the factory password, then none.
    QStringList replacedWith;
    QObject::connect(c.get(), &InstallerController::passwordReplaced, c.get(),
                     [&] { replacedWith.append(c->password()); });
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_TRUE(c->needsPassword());
    EXPECT_EQ(c->password(), QString());
    EXPECT_EQ(replacedWith, QStringList({kFactory, QString()}));
    EXPECT_FALSE(c->error().has_value());
    EXPECT_FALSE(c->info().has_value());
    EXPECT_EQ(c->log(),
              QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\nЗаводской пароль не подошёл — нужен свой.\n"));

    // From now on the factory password is never tried again on this controller.
    c->back(InstallerPage::discovery);
    const QString logBefore = c->log();
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_FALSE(c->busy());
    EXPECT_EQ(c->log(), logBefore);

    // A typed password that is refused too: the banner, and the typed text stays.
    replacedWith.clear();
    c->setPassword(QStringLiteral("still-wrong"));
    await(c->checkController());
    EXPECT_EQ(c->error(), kRejectedLogin);
    EXPECT_TRUE(c->needsPassword());
    EXPECT_EQ(c->password(), QStringLiteral("still-wrong"));
    EXPECT_EQ(replacedWith, QStringList());
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    // The banner's Russian sentence; the log keeps the technical reason.
    EXPECT_EQ(c->log(),
              QStringLiteral("Подключаемся к 127.0.0.1…\nТехническая причина: All authentication methods failed\n"));

    // The right one opens the controller screen.
    c->setPassword(s_servers->changed.password());
    await(c->checkController());
    EXPECT_EQ(c->page(), InstallerPage::controller);
    EXPECT_FALSE(c->error().has_value());
    EXPECT_FALSE(c->log().contains(s_servers->changed.password()));
}

// A refusal of the factory password speaks for the controller that refused it alone: the next
// controller chosen is tried with it silently, and the refusing one is asked for its own at once.
TEST_F(ControllerCheck, FactoryPasswordRefusedByOneControllerIsStillTriedOnAnother)
{
    target(s_servers->changed);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    ASSERT_TRUE(c->needsPassword());

    c->back(InstallerPage::discovery);
    target(s_servers->factory);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    EXPECT_FALSE(c->needsPassword()); // the credentials screen never says it was refused here
    EXPECT_EQ(c->password(), kFactory);
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->page(), InstallerPage::controller) << c->error().value_or(QString()).toStdString();
    EXPECT_FALSE(c->needsPassword());
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\n")))
        << c->log().toStdString();

    c->back(InstallerPage::discovery);
    target(s_servers->changed);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_TRUE(c->needsPassword());
    EXPECT_FALSE(c->busy());
    EXPECT_EQ(c->log(), QString()); // nothing was tried
}

// A controller's name is looked up once; its address is the target from then on, for the check,
// the remembered host key and the log, which says what the name became. Only names that stay on
// this machine are looked up by the system's resolver here ("localhost"); a stand-in answers for
// the others.
TEST_F(ControllerCheck, TypedNameIsLookedUpOnceAndItsAddressUsed)
{
    target(s_servers->factory);
    c->setManualAddress(QStringLiteral(" localhost "));
    EXPECT_TRUE(c->useManualAddress());
    EXPECT_FALSE(c->error().has_value());
    ASSERT_TRUE(spinUntil([&] { return c->resolvingName().isEmpty() && !c->busy(); }, 60s));
    ASSERT_EQ(c->page(), InstallerPage::controller) << c->error().value_or(QString()).toStdString();
    EXPECT_EQ(c->targetIp(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c->info()->ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c->manualAddress(), QStringLiteral(" localhost ")); // the box keeps what was typed
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("localhost -> 127.0.0.1\nПробуем заводской пароль на 127.0.0.1…\n")))
        << c->log().toStdString();
    const QByteArray knownHosts = [&] {
        QFile file(m_keys.filePath(QStringLiteral("known_hosts")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_TRUE(knownHosts.startsWith(QStringLiteral("[127.0.0.1]:%1 ").arg(s_servers->factory.port()).toUtf8()))
        << knownHosts.toStdString();
    EXPECT_FALSE(knownHosts.contains("localhost"));
}

TEST_F(ControllerCheck, TypedNameThatIsNotFoundStaysOnTheList)
{
    QStringList asked;
    InstallerSettings settings;
    settings.versionUrl = QUrl(m_cloud.url(kVersionPath));
    settings.trustedAuthorities = VendorServer::testAuthority();
    settings.nameResolver = [&asked](QString name) -> QCoro::Task<NameLookup> {
        asked.append(name);
        if (name == QLatin1String("wb-4F2A9C11.local"))
            co_return NameLookup{QStringLiteral("127.0.0.1"), {}};
        co_return NameLookup{std::nullopt, QStringLiteral("Name or service not known")};
    };
    c = std::make_unique<InstallerController>(settings);
    InstallerControllerSeam(*c).runner()->setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    c->setPort(QString::number(s_servers->factory.port()));

    c->setManualAddress(QStringLiteral("wb-0000DEAD.local"));
    EXPECT_TRUE(c->useManualAddress());
    ASSERT_TRUE(spinUntil([&] { return c->resolvingName().isEmpty(); }, 10s));
    EXPECT_EQ(c->page(), InstallerPage::discovery);
    EXPECT_FALSE(InstallerControllerSeam(*c).selected().has_value());
    EXPECT_EQ(c->error(),
              QStringLiteral("Контроллер с именем wb-0000DEAD.local не нашёлся в этой сети. Проверь имя "
                             "или введи его адрес в виде 192.168.0.220."));

    c->setManualAddress(QStringLiteral("wb-4F2A9C11.local"));
    EXPECT_TRUE(c->useManualAddress());
    ASSERT_TRUE(spinUntil([&] { return c->resolvingName().isEmpty() && !c->busy(); }, 60s));
    EXPECT_EQ(c->page(), InstallerPage::controller) << c->error().value_or(QString()).toStdString();
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("wb-4F2A9C11.local -> 127.0.0.1\n"))) << c->log().toStdString();
    EXPECT_EQ(asked, QStringList({QStringLiteral("wb-0000DEAD.local"), QStringLiteral("wb-4F2A9C11.local")}));

    // A found controller chosen from the list is its address alone.
    c->back(InstallerPage::discovery);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), true});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\n")))
        << c->log().toStdString();
}

TEST_F(ControllerCheck, AnswerWithoutTheMarkerIsRefused)
{
    target(s_servers->foreign);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->error(), kMarkerMessage);
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_FALSE(c->info().has_value());
    EXPECT_TRUE(c->log().contains(QStringLiteral("Service console"))) << c->log().toStdString();
    EXPECT_FALSE(c->cloudRevision().has_value());
}

// Root's .bashrc greets without a final line feed before every command: the probe's marker
// still stands on a line of its own, and the check passes.
TEST_F(ControllerCheck, GreetingLoginReachesTheControllerScreen)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.bashrcGreeting = QStringLiteral("Welcome! ");
    SimulatedController greeting(options);
    ASSERT_TRUE(greeting.start()) << greeting.lastError().toStdString();
    target(greeting);
    c->choose(ControllerCandidate{greeting.host(), false});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(c->error().has_value()) << c->error().value_or(QString()).toStdString();
    EXPECT_EQ(c->page(), InstallerPage::controller);
    EXPECT_TRUE(c->log().contains(QStringLiteral("Welcome! \nQELO_PROBE=1\n"))) << c->log().toStdString();
    ASSERT_TRUE(c->info().has_value());
    EXPECT_EQ(c->info()->hostname, QStringLiteral("wb-7A2KX4C1"));
    EXPECT_TRUE(c->info()->gatewayHealthy);
    EXPECT_EQ(c->info()->backupCount, 3);
}

TEST_F(ControllerCheck, RefusedAndClosingPeers)
{
    // Nothing listens: the refusal's own message, not the silent check's fallback.
    c->setManualAddress(QStringLiteral("127.0.0.1"));
    c->setPort(QString::number(SshdFixture::freePort()));
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->error(),
              QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт."));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_FALSE(c->needsPassword());

    // A peer that closes before the login completes refused no password: the user reads that
    // the controller broke the connection off, and is asked for no other password.
    c->back(InstallerPage::discovery);
    QTcpServer hangUp;
    ASSERT_TRUE(hangUp.listen(QHostAddress(QHostAddress::LocalHost), 0));
    QObject::connect(&hangUp, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = hangUp.nextPendingConnection()) {
            peer->close();
            peer->deleteLater();
        }
    });
    c->setPort(QString::number(hangUp.serverPort()));
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(c->needsPassword());
    EXPECT_EQ(c->error(),
              QStringLiteral("Контроллер оборвал соединение, не дав войти. Проверь, что он включён и в "
                             "той же сети, и попробуй ещё раз."));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
}

// A check that fails shows the user's sentence in the banner and keeps the error's own text in
// the engineering log, which the credentials screen shows: for a refused connection and for an
// address that cannot be reached any more.
TEST_F(ControllerCheck, AFailedCheckLeavesItsTechnicalReasonInTheLog)
{
    const int closed = SshdFixture::freePort();
    target(s_servers->factory, QString::number(closed));
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->error(),
              QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт."));
    EXPECT_EQ(c->log(),
              QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\nТехническая причина: Connection "
                             "refused, host: 127.0.0.1, port: %1\n")
                  .arg(closed));

    SimulatedController::Options options = SimulatedController::fresh();
    options.ownNetwork = true;
    SimulatedController away(options);
    ASSERT_TRUE(away.start()) << away.lastError().toStdString();
    test::ControllerLink link(away);
    ASSERT_TRUE(link.cut());
    c->back(InstallerPage::discovery);
    target(away);
    c->choose(ControllerCandidate{away.host(), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->error(), QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера."));
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("Пробуем заводской пароль на ") + away.host()
                                    + QStringLiteral("…\nТехническая причина: ")))
        << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("unreachable"))) << c->log().toStdString();
    EXPECT_TRUE(c->log().endsWith(QStringLiteral(", host: %1, port: 22\n").arg(away.host()))) << c->log().toStdString();
}

// A server that offers only outdated algorithms: no password can help, so the check asks for
// none and says what is wrong.
TEST_F(ControllerCheck, OldServerIsNoReasonToAskForAPassword)
{
    SshdFixture::Options options;
    options.extraConfig << QStringLiteral("KexAlgorithms diffie-hellman-group14-sha1")
                        << QStringLiteral("Ciphers aes256-cbc");
    SshdFixture old(options);
    ASSERT_TRUE(old.start()) << old.lastError().toStdString();
    c->setManualAddress(old.host());
    c->setPort(QString::number(old.port()));
    c->choose(ControllerCandidate{old.host(), false});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(c->needsPassword());
    EXPECT_EQ(c->error(),
              QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому "
                             "безопасно подключиться нельзя. Обнови прошивку контроллера."));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
}

// A controller whose SSH server takes keys only: no password can help, so none is asked for, and
// the user reads that password login is switched off there. The technical reason is in the log.
TEST_F(ControllerCheck, KeysOnlyControllerIsNoReasonToAskForAPassword)
{
    SshdFixture::Options options;
    options.extraConfig << QStringLiteral("PasswordAuthentication no") << QStringLiteral("PubkeyAuthentication yes");
    SshdFixture keysOnly(options);
    ASSERT_TRUE(keysOnly.start()) << keysOnly.lastError().toStdString();
    InstallerControllerSeam(*c).runner()->setKeyFolder(m_keys.path()); // holds no key
    c->setManualAddress(keysOnly.host());
    c->setPort(QString::number(keysOnly.port()));
    c->choose(ControllerCandidate{keysOnly.host(), false});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(c->needsPassword());
    EXPECT_TRUE(c->error().value_or(QString()).startsWith(QStringLiteral("На контроллере выключен вход по паролю")))
        << c->error().value_or(QString()).toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("Техническая причина: The server offers no password login")))
        << c->log().toStdString();
    EXPECT_EQ(c->page(), InstallerPage::credentials);
}

TEST_F(ControllerCheck, SilentHostEndsWithTheTimeoutMessage)
{
    test::SilentAddress silent(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(silent.ready());
    c->setManualAddress(QStringLiteral("127.0.0.1"));
    c->setPort(QString::number(silent.port()));
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    // A wait of more than a few seconds is said to be one while it lasts.
    ASSERT_TRUE(spinUntil([&] { return c->slowToAnswer(); }, 11s));
    EXPECT_TRUE(c->busy());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(c->slowToAnswer());
    EXPECT_EQ(c->error(), QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети."));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    EXPECT_FALSE(c->needsPassword());
}

TEST_F(ControllerCheck, LateOutcomeOfALeftCheckChangesNothingShown)
{
    // The user goes back to the list while the factory password is being refused.
    target(s_servers->changed);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(c->busy());
    c->back(InstallerPage::discovery);
    EXPECT_FALSE(c->busy());
    // The abandoned check still runs to its end; the next check shows that it has.
    ASSERT_TRUE(
        spinUntil([&] { return s_servers->changed.serverLog().count(QStringLiteral("Failed password")) >= 1; }));
    test::spinFor(300ms);
    EXPECT_EQ(c->page(), InstallerPage::discovery);
    EXPECT_FALSE(c->needsPassword());
    EXPECT_FALSE(c->error().has_value());
    EXPECT_EQ(c->log(), QString());

    // Left for another controller: only the newer check decides what is shown.
    c->back(InstallerPage::discovery);
    target(s_servers->changed);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    c->back(InstallerPage::discovery);
    target(s_servers->factory);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(spinUntil([&] { return c->page() == InstallerPage::controller && !c->busy(); }));
    test::spinFor(300ms);
    EXPECT_EQ(c->page(), InstallerPage::controller);
    EXPECT_FALSE(c->needsPassword());
    EXPECT_FALSE(c->error().has_value());
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("Пробуем заводской пароль на 127.0.0.1…\n\nQELO_PROBE=1")));
    EXPECT_FALSE(c->log().contains(QStringLiteral("Заводской пароль не подошёл")));
}

TEST_F(ControllerCheck, CheckStartedDuringAScanLeavesTheScanRunning)
{
    test::SilentAddress silent(QStringLiteral("127.88.40.1"), 0);
    ASSERT_TRUE(silent.ready());
    InstallerControllerSeam(*c).scanner()->setPortsForTesting(silent.port(), silent.port());
    InstallerControllerSeam(*c).scanner()->setPrefixSource(
        []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("127.88.40")}; });
    auto scan = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(c->startScan(), scan);
    ASSERT_TRUE(c->scanning());
    target(s_servers->factory);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    EXPECT_TRUE(c->scanning());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(spinUntil([&] { return scan->done; }));
    EXPECT_TRUE(c->scanFinished());
    EXPECT_EQ(c->page(), InstallerPage::controller);
}

TEST_F(ControllerCheck, ReinstalledControllerIsTrustedAgainOnlyAfterForgettingItsKey)
{
    SimulatedController reinstalled(SimulatedController::fresh());
    ASSERT_TRUE(reinstalled.start()) << reinstalled.lastError().toStdString();
    target(reinstalled);
    c->setPassword(kFactory);
    InstallerControllerSeam(*c).setPage(InstallerPage::credentials);
    await(c->checkController());
    ASSERT_EQ(c->page(), InstallerPage::controller);

    ASSERT_TRUE(reinstalled.stop());
    ASSERT_TRUE(reinstalled.renewHostKey());
    ASSERT_TRUE(reinstalled.start()) << reinstalled.lastError().toStdString();
    c->back(InstallerPage::discovery);
    c->setPassword(kFactory);
    InstallerControllerSeam(*c).setPage(InstallerPage::credentials);
    await(c->checkController());
    ASSERT_TRUE(c->error().has_value());
    EXPECT_EQ(c->errorKind(), ErrorKind::hostKeyChanged) << c->error()->toStdString();
    // The user's words, not the check's.
    EXPECT_EQ(*c->error(), friendlySshError(QeloError(ErrorKind::hostKeyChanged, QString())));
    EXPECT_EQ(c->page(), InstallerPage::credentials);
    // The log has the check's words, with the fingerprint of the key the controller has now.
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                  reinstalled.folder() + QStringLiteral("/sshd/host_key")});
    ASSERT_TRUE(keygen.waitForFinished(30'000) && keygen.exitCode() == 0);
    const QString fingerprint = QString::fromLatin1(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
    ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:"))) << fingerprint.toStdString();
    EXPECT_TRUE(c->log().endsWith(QStringLiteral(" The key presented now: ") + fingerprint + QStringLiteral(".\n")))
        << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("Техническая причина: Host key changed: "))) << c->log().toStdString();

    EXPECT_TRUE(c->forgetHostKey());
    await(c->checkController());
    EXPECT_FALSE(c->error().has_value());
    EXPECT_EQ(c->page(), InstallerPage::controller);
}

// The cloud endpoint's answers, loaded after earlier values were stored.
TEST_F(ControllerCheck, CloudVersionAnswers)
{
    struct Case {
        const char *name;
        VendorServer::Answer response;
        std::optional<QString> version;
        std::optional<QString> revision;
        bool notifies;
    };
    const std::optional<QString> oldVersion = QStringLiteral("1.0"), oldRevision = QStringLiteral("r1");
    const Case cases[] = {
        {"object", VendorServer::json(R"({"version":"2.0","revision":"r2"})"), QStringLiteral("2.0"),
         QStringLiteral("r2"), true},
        {"nulls", VendorServer::json(R"({"version":null})"), std::nullopt, std::nullopt, true},
        {"status 500", VendorServer::status(500), oldVersion, oldRevision, false},
        {"status 404", VendorServer::status(404), oldVersion, oldRevision, false},
        {"silence", VendorServer::silence(), oldVersion, oldRevision, false},
        {"not json", VendorServer::json("<html>maintenance</html>", "text/html"), oldVersion, oldRevision, false},
        {"array", VendorServer::json(R"(["2.0","r2"])"), oldVersion, oldRevision, false},
        {"version a number", VendorServer::json(R"({"version":2,"revision":"r2"})"), oldVersion, oldRevision, false},
        {"revision a number", VendorServer::json(R"({"version":"2.0","revision":2})"), QStringLiteral("2.0"),
         oldRevision, false},
        {"json without charset is UTF-8",
         VendorServer::json("{\"version\":\"2.0 \xd0\xb1\xd0\xb5\xd1\x82\xd0\xb0\",\"revision\":\"r2\"}"),
         QStringLiteral("2.0 бета"), QStringLiteral("r2"), true},
        {"declared ISO-8859-1",
         VendorServer::json("{\"version\":\"2.0 \xe9\",\"revision\":\"r2\"}", "application/json; charset=ISO-8859-1"),
         QStringLiteral("2.0 é"), QStringLiteral("r2"), true},
        {"declared windows-1251",
         VendorServer::json("{\"version\":\"\xe1\xe5\xf2\xe0\",\"revision\":\"r2\"}",
                            "text/plain; charset=\"windows-1251\""),
         QStringLiteral("бета"), QStringLiteral("r2"), true},
        {"unknown charset",
         VendorServer::json(R"({"version":"2.0","revision":"r2"})", "application/json; charset=x-unheard-of"),
         oldVersion, oldRevision, false},
    };
    makeController(300ms);
    InstallerControllerSeam seam(*c);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        seam.setCloud(oldVersion, oldRevision);
        setCloudAnswer(k.response);
        int notified = 0;
        const auto id = seam.addListener([&] { ++notified; });
        await(seam.loadCloudVersion(), 10s);
        seam.removeListener(id);
        EXPECT_EQ(c->cloudVersion(), k.version);
        EXPECT_EQ(c->cloudRevision(), k.revision);
        EXPECT_EQ(notified, k.notifies ? 1 : 0);
    }
}

TEST_F(ControllerCheck, CloudFailureOnAFreshStartShowsNoCloudValues)
{
    makeController(300ms);
    setCloudAnswer(VendorServer::silence());
    target(s_servers->factory);
    c->choose(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    ASSERT_TRUE(settled());
    EXPECT_EQ(c->page(), InstallerPage::controller);
    ASSERT_TRUE(spinUntil([&] { return m_cloud.requests(kVersionPath) == 1; }));
    test::spinFor(600ms);
    EXPECT_FALSE(c->cloudVersion().has_value());
    EXPECT_FALSE(c->cloudRevision().has_value());
    EXPECT_FALSE(c->error().has_value());
}

} // namespace
} // namespace qelo
