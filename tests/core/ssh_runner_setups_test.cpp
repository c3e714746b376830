// Logging in to SSH servers set up the ways controllers are found, each a real OpenSSH sshd: the
// login methods, the algorithms, the host key types; connections that die on the way; scripts
// that the controller takes in slowly.

#include "core/ssh_runner.h"
#include "core/ssh_runner_worker.h"

#include "core/ssh_runner_test_support.h"
#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::SshdFixture;

const QString kRefused = QStringLiteral("All authentication methods failed");
const QString kClosedBeforeLogin = QStringLiteral("Connection closed before authentication");
const QString kRefusedMessage =
    QStringLiteral("Контроллер не принял логин или пароль. По умолчанию это root / tulipcloud.");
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
        const QString error = failureOf(runOnce());
        EXPECT_LT(sshRunWaitTurns() - turnsBefore, kFewTurns);
        const bool refused = setUp.outcome == Outcome::refused;
        if (refused) {
            EXPECT_EQ(error, setUp.words);
        } else {
            EXPECT_TRUE(isNoCommonAlgorithm(error) && error.contains(setUp.words)) << error.toStdString();
        }
        EXPECT_EQ(isAuthFailure(error), refused) << error.toStdString();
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
        const QString error = failureOf(start(stage.script, 60s));
        EXPECT_TRUE(error.contains(stage.words)) << error.toStdString();
        EXPECT_EQ(isScriptCutOff(error), stage.cutOff) << error.toStdString();
        EXPECT_FALSE(isAuthFailure(error)) << error.toStdString();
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
    const QString error = failureOf(start(scriptOf(QStringLiteral("sleep 5\n")), 1s));
    EXPECT_TRUE(isScriptCutOff(error)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("timeout"))) << error.toStdString();
}

} // namespace
} // namespace qelo
