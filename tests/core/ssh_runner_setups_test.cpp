// Logging in to SSH servers set up the ways controllers are found, each a real OpenSSH sshd: the
// login methods, the algorithms, the host key types; connections that die on the way; scripts
// that the controller takes in slowly.

#include "core/ssh_runner.h"
#include "core/ssh_runner_worker.h"
#include "core/user_texts.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"
#include "support/sshd_suite.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::SshdFixture;

const QString kRefused = QStringLiteral("All authentication methods failed");
const QString kClosedBeforeLogin = QStringLiteral("Connection closed before authentication");
const QString kRefusedMessage = QStringLiteral(
    "Контроллер не принял логин или пароль. Проверь пользователя (на новом контроллере это root) и пароль.");
const QString kOutdatedMessage =
    QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому "
                   "безопасно подключиться нельзя. Обнови прошивку контроллера.");

// A run that waits takes a few dozen turns in a failing second; one that spins takes thousands.
constexpr quint64 kFewTurns = 100;

// PAM's keyboard-interactive login, the password method off or on.
QStringList pam(bool passwordToo)
{
    return {
        QStringLiteral("UsePAM yes"), QStringLiteral("KbdInteractiveAuthentication yes"),
        QStringLiteral("PasswordAuthentication %1").arg(passwordToo ? QStringLiteral("yes") : QStringLiteral("no"))};
}

QStringList only(const char *keyword, const char *algorithms)
{
    return {QStringLiteral("%1 %2").arg(QLatin1String(keyword), QLatin1String(algorithms))};
}

enum class Outcome { logsIn, refused, outdated };

struct ServerSetUp {
    const char *name;
    QStringList config;
    Outcome outcome;
    // Logged in: the line the server logs for the method it accepted. Refused: the error's
    // text. Outdated: what the server offered, named in the error.
    QString words;
    const char *hostKeyType = nullptr; // ssh-keygen's type; none: the fixture's own Ed25519 key
    bool wrongPassword = false;
};

TEST(SshRunnerSetUps, LogsInWhereOpenSshLogsInAndRefusesWhatItRefuses)
{
    const QString password = QStringLiteral("Accepted password");
    const QString pamLogin = QStringLiteral("Accepted keyboard-interactive/pam");
    const ServerSetUp setUps[] = {
        {"password only", {}, Outcome::logsIn, password},
        {"keyboard-interactive only (PAM)", pam(false), Outcome::logsIn, pamLogin},
        {"keyboard-interactive only, wrong password", pam(false), Outcome::refused, kRefused, nullptr, true},
        {"password and keyboard-interactive", pam(true), Outcome::logsIn, password},
        {"MaxAuthTries 1, wrong password",
         {QStringLiteral("MaxAuthTries 1")},
         Outcome::refused,
         kClosedBeforeLogin,
         nullptr,
         true},
        {"MaxAuthTries 1, right password", {QStringLiteral("MaxAuthTries 1")}, Outcome::logsIn, password},
        {"curve25519 only", only("KexAlgorithms", "curve25519-sha256"), Outcome::logsIn, password},
        {"ecdh-nistp256 only", only("KexAlgorithms", "ecdh-sha2-nistp256"), Outcome::logsIn, password},
        {"dh-group16 only", only("KexAlgorithms", "diffie-hellman-group16-sha512"), Outcome::logsIn, password},
        {"dh-group18 only", only("KexAlgorithms", "diffie-hellman-group18-sha512"), Outcome::logsIn, password},
        {"dh-group14-sha256 only", only("KexAlgorithms", "diffie-hellman-group14-sha256"), Outcome::logsIn, password},
        {"chacha20-poly1305 only", only("Ciphers", "chacha20-poly1305@openssh.com"), Outcome::logsIn, password},
        {"aes-gcm only", only("Ciphers", "aes128-gcm@openssh.com,aes256-gcm@openssh.com"), Outcome::logsIn, password},
        {"aes-ctr only", only("Ciphers", "aes128-ctr,aes192-ctr,aes256-ctr"), Outcome::logsIn, password},
        {"RSA host key", {}, Outcome::logsIn, password, "rsa"},
        {"ECDSA host key", {}, Outcome::logsIn, password, "ecdsa"},
        {"Ed25519 host key", {}, Outcome::logsIn, password, "ed25519"},
        {"only SHA-1 key exchange and CBC ciphers",
         {QStringLiteral("KexAlgorithms diffie-hellman-group14-sha1"), QStringLiteral("Ciphers aes256-cbc")},
         Outcome::outdated,
         QStringLiteral("server [diffie-hellman-group14-sha1")},
        {"only SHA-1 RSA signatures", only("HostKeyAlgorithms", "ssh-rsa"), Outcome::outdated,
         QStringLiteral("server [ssh-rsa]"), "rsa"},
    };

    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    for (const ServerSetUp &setUp : setUps) {
        SCOPED_TRACE(setUp.name);
        SshdFixture::Options options;
        options.extraConfig = setUp.config;
        if (setUp.hostKeyType) {
            options.hostKeyFile = keys.filePath(QStringLiteral("host_key_") + QLatin1String(setUp.hostKeyType));
            ASSERT_TRUE(test::makeSshKey(options.hostKeyFile, QLatin1String(setUp.hostKeyType)));
        }
        SshdFixture sshd(options);
        ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
        SshRunner runner;
        runner.setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts_%1").arg(sshd.port())));
        const QString login = setUp.wrongPassword ? QStringLiteral("Wrong-") + sshd.password() : sshd.password();
        const auto runOnce = [&] {
            return runner.run(sshd.host(), sshd.port(), sshd.user(), login, QStringLiteral("echo in-$((6*7))\n"));
        };

        if (setUp.outcome == Outcome::logsIn) {
            EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in-42\n"));
            // Again, now that its host key of that type is remembered.
            EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in-42\n"));
            EXPECT_TRUE(sshd.serverLog().contains(setUp.words)) << sshd.serverLog().toStdString();
            continue;
        }
        const quint64 turnsBefore = sshRunWaitTurns();
        const QeloError error = failureOf(runOnce());
        EXPECT_LT(sshRunWaitTurns() - turnsBefore, kFewTurns);
        const bool refused = setUp.outcome == Outcome::refused;
        if (refused) {
            // The server's own reason may follow ("Too many authentication failures").
            EXPECT_TRUE(error.text().startsWith(setUp.words)) << error.what();
        } else {
            EXPECT_TRUE(error.text().contains(setUp.words)) << error.what();
        }
        EXPECT_EQ(error.kind(), refused ? ErrorKind::loginRefused : ErrorKind::noCommonAlgorithm) << error.what();
        EXPECT_EQ(friendlySshError(error), refused ? kRefusedMessage : kOutdatedMessage);
        EXPECT_FALSE(sshd.serverLog().contains(QStringLiteral("Accepted"))) << sshd.serverLog().toStdString();
    }
}

// ---- Connections that die on the way -----------------------------------------------------------

// A script of `size` bytes that starts with `head`: the rest is comment lines, more than the
// server's channel window takes in before the command reads them.
QString scriptOf(const QString &head, int size = 6'000'000, const QString &tail = {})
{
    const QString filler = QStringLiteral("# ") + QString(77, QLatin1Char('x')) + QLatin1Char('\n');
    QString script = head;
    script.reserve(size + tail.size() + filler.size());
    while (script.size() < size)
        script += filler;
    return script + tail;
}

class SshRunnerOnTheWay : public test::SshdSuite {
protected:
    QCoro::Task<SshResult> start(const QString &script, std::chrono::milliseconds timeout)
    {
        return m_runner.run(s_sshd->host(), s_sshd->port(), s_sshd->user(), s_sshd->password(), script, {}, {},
                            timeout);
    }
};

// The script kills the server's side of its own connection ($PPID is the sshd process of the
// session), as a controller that reboots or loses its network would drop it.
TEST_F(SshRunnerOnTheWay, ConnectionDroppedByThePeerEndsTheRunAtOnce)
{
    const QString dropConnection = QStringLiteral("kill -9 $PPID\n");
    const struct {
        const char *stage;
        QString script;
        QString words; // contained in the error
        bool cutOff; // the controller got only part of the script
    } stages[] = {
        {"sending the script", scriptOf(dropConnection), QStringLiteral("Connection lost while sending the script"),
         true},
        {"waiting for the end", QStringLiteral("echo started\n") + dropConnection + QStringLiteral("sleep 30\n"),
         QStringLiteral("Connection lost while the script was running"), false},
    };
    for (const auto &stage : stages) {
        SCOPED_TRACE(stage.stage);
        const quint64 turnsBefore = sshRunWaitTurns();
        const QeloError error = failureOf(start(stage.script, 60s));
        EXPECT_TRUE(error.text().contains(stage.words)) << error.what();
        EXPECT_EQ(error.kind(), stage.cutOff ? ErrorKind::scriptCutOff : ErrorKind::connectionLost) << error.what();
        EXPECT_LT(sshRunWaitTurns() - turnsBefore, kFewTurns);
    }
}

// `sh -s` reads its script as it runs: a script longer than the channel window is taken in only
// as fast as its commands go. Sending is the run's time, not the setup's.
TEST_F(SshRunnerOnTheWay, LongScriptIsTakenInAtTheCommandsPace)
{
    m_runner.setSetupTimeout(1s);
    const auto result =
        test::await(start(scriptOf(QStringLiteral("sleep 3\n"), 6'000'000, QStringLiteral("echo done\n")), 60s));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QStringLiteral("done\n"));

    // A command that ends without reading all of its script: that is its answer.
    const auto early = test::await(start(scriptOf(QStringLiteral("echo early\nexit 7\n")), 60s));
    EXPECT_EQ(early.exitCode, 7);
    EXPECT_EQ(early.stdout, QStringLiteral("early\n"));

    // The run's own limit passing while the controller still reads: the controller has part of it.
    const QeloError error = failureOf(start(scriptOf(QStringLiteral("sleep 5\n")), 1s));
    EXPECT_EQ(error.kind(), ErrorKind::scriptCutOff) << error.what();
    EXPECT_TRUE(error.text().contains(QStringLiteral("timeout"))) << error.what();
}

// ---- The user's own keys, where the password cannot help --------------------------------------

// An ssh-agent of the test's own; SSH_AUTH_SOCK names it while it lives, as in a user's session.
class TestAgent {
public:
    explicit TestAgent(const QString &folder)
        : m_socket(folder + QStringLiteral("/agent.sock"))
    {
        m_agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), m_socket});
        for (int i = 0; i < 200 && !QFileInfo::exists(m_socket); ++i)
            QThread::msleep(25);
        m_previous = qgetenv("SSH_AUTH_SOCK");
        qputenv("SSH_AUTH_SOCK", m_socket.toLocal8Bit());
    }
    ~TestAgent()
    {
        if (m_previous.isEmpty())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", m_previous);
        m_agent.kill();
        m_agent.waitForFinished(10'000);
    }
    bool running() const { return QFileInfo::exists(m_socket); }
    bool add(const QString &keyPath)
    {
        QProcess add;
        add.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), keyPath});
        return add.waitForFinished(30'000) && add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0;
    }

private:
    QString m_socket;
    QByteArray m_previous;
    QProcess m_agent;
};

enum class KeyOutcome { logsIn, refused, passwordLoginOff, secondFactor };

struct KeySetUp {
    const char *name;
    QStringList config;
    QStringList agentKeys; // of the keys made below
    QString identityFile; // copied as id_ed25519 into the user's key folder; empty: none
    bool rightPassword;
    KeyOutcome outcome;
    QString serverWords = {}; // logged in: the server's line for the last method it accepted
};

TEST(SshRunnerSetUps, TakesTheUsersKeysOnlyWhereNoPasswordCanHelp)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto key = [&](const char *name) {
        return folder.filePath(QLatin1String(name));
    };
    for (const char *name : {"authorized", "stranger1", "stranger2", "stranger3"})
        ASSERT_TRUE(test::makeSshKey(key(name), QStringLiteral("ed25519")));
    // The authorized key once more, protected by a passphrase.
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QStringLiteral("a passphrase"), QStringLiteral("-f"), key("locked")});
    ASSERT_TRUE(keygen.waitForFinished(60'000) && keygen.exitCode() == 0);
    QFile authorized(key("authorized_keys"));
    ASSERT_TRUE(authorized.open(QIODevice::WriteOnly));
    authorized.write(test::publicKeyOf(key("authorized")) + '\n' + test::publicKeyOf(key("locked")) + '\n');
    authorized.close();

    const QString keysAccepted = QStringLiteral("AuthorizedKeysFile ") + key("authorized_keys");
    const QStringList keysOnly{QStringLiteral("PubkeyAuthentication yes"), QStringLiteral("PasswordAuthentication no"),
                               keysAccepted};
    const QStringList passwordThenKey{QStringLiteral("PubkeyAuthentication yes"), keysAccepted,
                                      QStringLiteral("AuthenticationMethods password,publickey")};
    const QStringList passwordOrKey{QStringLiteral("PubkeyAuthentication yes"), keysAccepted,
                                    QStringLiteral("MaxAuthTries 2")};
    const QString byKey = QStringLiteral("Accepted publickey");
    const KeySetUp setUps[] = {
        {"keys only, the agent holds the key",
         keysOnly,
         {QStringLiteral("authorized")},
         {},
         true,
         KeyOutcome::logsIn,
         byKey},
        {"keys only, a default identity file holds it",
         keysOnly,
         {},
         key("authorized"),
         true,
         KeyOutcome::logsIn,
         byKey},
        {"keys only, the only key has a passphrase", keysOnly, {}, key("locked"), true, KeyOutcome::passwordLoginOff},
        {"keys only, none of ours fits",
         keysOnly,
         {QStringLiteral("stranger1")},
         {},
         true,
         KeyOutcome::passwordLoginOff},
        {"password, then a key, at hand",
         passwordThenKey,
         {QStringLiteral("authorized")},
         {},
         true,
         KeyOutcome::logsIn,
         byKey},
        {"password, then a key, none at hand",
         passwordThenKey,
         {QStringLiteral("stranger1")},
         {},
         true,
         KeyOutcome::secondFactor},
        // Three keys offered first would use up MaxAuthTries 2 before the password.
        {"password or key, an agent full of other keys",
         passwordOrKey,
         {QStringLiteral("stranger1"), QStringLiteral("stranger2"), QStringLiteral("stranger3")},
         {},
         true,
         KeyOutcome::logsIn,
         QStringLiteral("Accepted password")},
        // A wrong password stays wrong: keys are not tried behind the user's back.
        {"password or key, wrong password",
         passwordOrKey,
         {QStringLiteral("authorized")},
         {},
         false,
         KeyOutcome::refused},
    };

    for (const KeySetUp &setUp : setUps) {
        SCOPED_TRACE(setUp.name);
        SshdFixture::Options options;
        options.extraConfig = setUp.config;
        SshdFixture sshd(options);
        ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        if (!setUp.identityFile.isEmpty()) {
            ASSERT_TRUE(QFile::copy(setUp.identityFile, home.filePath(QStringLiteral("id_ed25519"))));
        }
        TestAgent agent(home.path());
        ASSERT_TRUE(agent.running());
        for (const QString &name : setUp.agentKeys)
            ASSERT_TRUE(agent.add(folder.filePath(name)));

        SshRunner runner;
        runner.setKnownHostsPath(home.filePath(QStringLiteral("known_hosts")));
        runner.setKeyFolder(home.path());
        const QString password = setUp.rightPassword ? sshd.password() : QStringLiteral("Wrong-") + sshd.password();
        auto run = runner.run(sshd.host(), sshd.port(), sshd.user(), password, QStringLiteral("echo in\n"));
        if (setUp.outcome == KeyOutcome::logsIn) {
            EXPECT_EQ(test::await(std::move(run)).stdout, QStringLiteral("in\n"));
            EXPECT_TRUE(sshd.serverLog().contains(setUp.serverWords)) << sshd.serverLog().toStdString();
            continue;
        }
        const QeloError error = failureOf(std::move(run));
        const ErrorKind expected = setUp.outcome == KeyOutcome::refused ? ErrorKind::loginRefused
            : setUp.outcome == KeyOutcome::passwordLoginOff             ? ErrorKind::passwordLoginOff
                                                                        : ErrorKind::secondFactorRequired;
        EXPECT_EQ(error.kind(), expected) << error.what();
        EXPECT_FALSE(sshd.serverLog().contains(QStringLiteral("Accepted publickey"))) << sshd.serverLog().toStdString();
    }
}

// ---- Host keys ----------------------------------------------------------------------------------

// A firmware update gives the controller a key of a newer type beside the one we remember: that
// is no changed key. A different key of the remembered type still is.
TEST(SshRunnerSetUps, AKeyTypeTheControllerGainsIsNoChangedKey)
{
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString rsa = keys.filePath(QStringLiteral("rsa"));
    const QString otherRsa = keys.filePath(QStringLiteral("other_rsa"));
    const QString ed25519 = keys.filePath(QStringLiteral("ed25519"));
    ASSERT_TRUE(test::makeSshKey(rsa, QStringLiteral("rsa")));
    ASSERT_TRUE(test::makeSshKey(otherRsa, QStringLiteral("rsa")));
    ASSERT_TRUE(test::makeSshKey(ed25519, QStringLiteral("ed25519")));

    SshdFixture::Options options;
    options.hostKeyFile = rsa;
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
    SshRunner runner;
    const QString knownHosts = keys.filePath(QStringLiteral("known_hosts"));
    runner.setKnownHostsPath(knownHosts);
    const auto runOnce = [&] {
        return runner.run(sshd.host(), sshd.port(), sshd.user(), sshd.password(), QStringLiteral("echo in\n"));
    };
    ASSERT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));

    sshd.options().extraConfig = {QStringLiteral("HostKey ") + ed25519};
    ASSERT_TRUE(sshd.restart()) << sshd.lastError().toStdString();
    EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray remembered = file.readAll();
    EXPECT_TRUE(remembered.contains(" ssh-rsa ") && !remembered.contains("ssh-ed25519")) << remembered.toStdString();

    sshd.options().hostKeyFile = otherRsa;
    ASSERT_TRUE(sshd.restart()) << sshd.lastError().toStdString();
    EXPECT_EQ(failureOf(runOnce()).kind(), ErrorKind::hostKeyChanged);
}

// ---- A server slow to let us in -----------------------------------------------------------------

// sshd with UseDNS looks up the client's name before the login; with name servers that never
// answer, OpenSSH's client is let in only after the lookup gives up (here 22 s), as long as the
// server's LoginGraceTime allows.
TEST(SshRunnerSetUps, WaitsForAServerThatIsSlowToLetUsIn)
{
    QUdpSocket deadNameServer; // takes every question, answers none
    ASSERT_TRUE(deadNameServer.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
    SshdFixture::Options options;
    options.extraConfig = {QStringLiteral("UseDNS yes")};
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.prepare()) << sshd.lastError().toStdString();
    const auto write = [&](const char *name, const QByteArray &content) {
        QFile file(sshd.etcFolder() + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    };
    ASSERT_TRUE(write("nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n"));
    ASSERT_TRUE(write("hosts", "")); // 127.0.0.1 has no name of its own: asked of the name server
    ASSERT_TRUE(write("resolv.conf", "nameserver 127.0.0.53\noptions timeout:22 attempts:1\n"));
    ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();

    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    SshRunner runner;
    runner.setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
    const SshResult result = test::await(
        runner.run(sshd.host(), sshd.port(), sshd.user(), sshd.password(), QStringLiteral("echo in\n")), 150s);
    EXPECT_EQ(result.stdout, QStringLiteral("in\n"));
    EXPECT_GT(deadNameServer.pendingDatagramSize(), 0) << "the server asked no name server: nothing was slow";
}

} // namespace
} // namespace qelo
