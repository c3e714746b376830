#include "core/errors.h"
#include "core/host_key_store.h"
#include "core/secret_text.h"
#include "core/ssh_runner.h"
#include "core/ssh_runner_worker.h"
#include "core/user_texts.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "support/async_test.h"
#include "support/loopback_peers.h"
#include "support/sshd_suite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::SshdFixture;

const QString noAnswer = QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
const QString refusedConnection =
    QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт.");
const QString unreachable = QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");

// ---- Commands and error texts ------------------------------------------------------------------

TEST(SshRunnerCommand, BuildsTheRemoteCommandFromArguments)
{
    const struct {
        QStringList arguments;
        QString command;
    } cases[] = {
        {{}, QStringLiteral("sh -s")},
        {{QStringLiteral("--update")}, QStringLiteral("sh -s -- '--update'")},
        {{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("sh -s -- 'a' 'b'")},
        {{QStringLiteral("it's")}, QStringLiteral("sh -s -- 'it'\\''s'")},
        {{QString()}, QStringLiteral("sh -s -- ''")},
        {{QStringLiteral("''")}, QStringLiteral("sh -s -- ''\\'''\\'''")},
        {{QStringLiteral("$HOME `id` a b")}, QStringLiteral("sh -s -- '$HOME `id` a b'")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(SshRunner::remoteCommand(c.arguments), c.command);
    }
    EXPECT_EQ(SshRunner::quoteArgument(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(SshRunner::quoteArgument(QString()), QStringLiteral("''"));
}

TEST(SshRunnerErrors, ConnectFailuresAreOfTheirOwnKind)
{
    const struct {
        int systemError;
        QString text;
        ErrorKind kind;
    } cases[] = {
        {ECONNREFUSED, QStringLiteral("Connection refused, host: 10.1.2.3, port: 2222"), ErrorKind::controllerRefused},
        {ETIMEDOUT, QStringLiteral("Connection timed out, host: 10.1.2.3, port: 2222"), ErrorKind::controllerSilent},
        {EHOSTUNREACH, QStringLiteral("Host unreachable (no route to host), host: 10.1.2.3, port: 2222"),
         ErrorKind::controllerUnreachable},
        {ENETUNREACH, QStringLiteral("Network unreachable, host: 10.1.2.3, port: 2222"),
         ErrorKind::controllerUnreachable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.systemError);
        const QeloError error = connectFailure(c.systemError, QStringLiteral("10.1.2.3"), 2222);
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(error.kind(), c.kind);
    }
}

// ---- Peers that misbehave on purpose ---------------------------------------------------------

// A TCP peer on 127.0.0.1 that accepts connections and then does what the test asks.
class FakePeer : public QObject {
public:
    enum class Behaviour { closeAtOnce, bannerThenClose, staySilent };
    explicit FakePeer(Behaviour behaviour)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this, behaviour] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                if (behaviour == Behaviour::bannerThenClose) {
                    socket->write("SSH-2.0-FakePeer_1.0\r\n");
                    socket->flush();
                }
                if (behaviour != Behaviour::staySilent)
                    socket->disconnectFromHost();
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }

private:
    QTcpServer m_server;
    int m_accepted = 0;
};

// A listener whose queue of pending connections is full: further connection attempts get no
// answer at all, as with a host that drops them.
class FullListener {
public:
    FullListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), size);
    }
    ~FullListener()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    int m_port = 0;
};

// ---- Runs against a real sshd ------------------------------------------------------------------

struct Pieces {
    QStringList list;
    SshRunner::OutputCallback collector()
    {
        return [this](const QString &piece) {
            list.append(piece);
        };
    }
    QString joined() const { return list.join(QString()); }
};

class SshRunnerLive : public test::SshdSuite {
protected:
    QCoro::Task<SshResult> start(const QString &script, QStringList arguments = {},
                                 SshRunner::OutputCallback onOutput = {}, std::chrono::milliseconds timeout = 60s)
    {
        return m_runner.run(s_sshd->host(), s_sshd->port(), s_sshd->user(), s_sshd->password(), script,
                            std::move(arguments), std::move(onOutput), timeout);
    }
    SshResult run(const QString &script, QStringList arguments = {}, SshRunner::OutputCallback onOutput = {})
    {
        return test::await(start(script, std::move(arguments), std::move(onOutput)), 90s);
    }
};

TEST_F(SshRunnerLive, ReturnsExitStatusAndBothOutputs)
{
    Pieces pieces;
    const SshResult result =
        run(QStringLiteral("printf '%s\\n' 'Ёлка'\necho problem >&2\nexit 3\n"), {}, pieces.collector());
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout, QStringLiteral("Ёлка\n"));
    EXPECT_EQ(result.stderr, QStringLiteral("problem\n"));
    // Pieces of both outputs, interleaved as they arrived, nothing else.
    EXPECT_EQ(pieces.joined().size(), result.stdout.size() + result.stderr.size());
    EXPECT_TRUE(pieces.joined().contains(QStringLiteral("Ёлка\n")));
    EXPECT_TRUE(pieces.joined().contains(QStringLiteral("problem\n")));
}

TEST_F(SshRunnerLive, ScriptPrintingOnlyOnStandardError)
{
    Pieces pieces;
    const SshResult result = run(QStringLiteral("echo 'only here' >&2\n"), {}, pieces.collector());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QString());
    EXPECT_EQ(result.stderr, QStringLiteral("only here\n"));
    EXPECT_EQ(pieces.joined(), QStringLiteral("only here\n"));
}

TEST_F(SshRunnerLive, ArgumentsArriveIntactAsPositionalParameters)
{
    const QStringList arguments{QStringLiteral("it's"), QStringLiteral("a b"), QString(),
                                QStringLiteral("$HOME `id` \"q\" \\ ;|&"), QStringLiteral("Привет")};
    const SshResult result =
        run(QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\necho \"$#\"\n"), arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QStringLiteral("[it's]\n[a b]\n[]\n[$HOME `id` \"q\" \\ ;|&]\n[Привет]\n5\n"));
}

TEST_F(SshRunnerLive, CommandKilledBySignalGivesMinusOneAndNoError)
{
    const SshResult result = run(QStringLiteral("echo before\nkill -9 $$\necho after\n"));
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.stdout, QStringLiteral("before\n"));
}

TEST_F(SshRunnerLive, OutputArrivingShortlyAfterTheCommandEndedIsKept)
{
    const SshResult result = run(QStringLiteral("(sleep 0.5; echo late) &\necho early\nexit 4\n"));
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.stdout, QStringLiteral("early\nlate\n"));
}

// Guards against a run held until its time limit by a background process that keeps the
// output open after the script has ended (a daemon started without redirection).
TEST_F(SshRunnerLive, OutputHeldOpenAfterTheCommandEndedIsNotAwaitedForever)
{
    Pieces pieces;
    const SshResult result =
        test::await(start(QStringLiteral("sleep 15 &\necho early\nexit 5\n"), {}, pieces.collector(), 60s), 40s);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.stdout, QStringLiteral("early\n"));
    EXPECT_EQ(pieces.joined(), QStringLiteral("early\n"));
}

TEST_F(SshRunnerLive, ScriptOutlivingItsLimitFailsWithTimeout)
{
    Pieces pieces;
    const QeloError error = failureOf(start(QStringLiteral("echo started\nsleep 3\n"), {}, pieces.collector(), 1s));
    EXPECT_TRUE(error.text().contains(QStringLiteral("timeout"))) << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::runLimit);
    EXPECT_EQ(pieces.joined(), QStringLiteral("started\n"));
}

TEST_F(SshRunnerLive, WrongPasswordIsARefusedLogin)
{
    const QString wrong = QStringLiteral("Wrong-") + s_sshd->password();
    const QeloError error =
        failureOf(m_runner.run(s_sshd->host(), s_sshd->port(), s_sshd->user(), wrong, QStringLiteral("true\n")));
    EXPECT_EQ(error.text(), QStringLiteral("All authentication methods failed"));
    EXPECT_TRUE(isAuthFailure(error));
    EXPECT_FALSE(error.text().contains(wrong));
}

// A peer that drops the connection before any password was judged refused nothing: a try later
// may well get in, and no one is asked for another password.
TEST_F(SshRunnerLive, PeerDroppingTheConnectionBeforeLoginIsADroppedHandshake)
{
    for (const auto behaviour : {FakePeer::Behaviour::closeAtOnce, FakePeer::Behaviour::bannerThenClose}) {
        SCOPED_TRACE(int(behaviour));
        FakePeer peer(behaviour);
        const quint64 turnsBefore = sshRunWaitTurns();
        const QeloError error = failureOf(m_runner.run(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("root"),
                                                       QStringLiteral("x"), QStringLiteral("true\n")));
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("Connection closed before authentication"))) << error.what();
        EXPECT_EQ(error.kind(), ErrorKind::handshakeDropped);
        EXPECT_FALSE(isAuthFailure(error));
        EXPECT_EQ(peer.accepted(), 1);
        // Seen at once, not by waiting (or spinning) until the setup limit.
        EXPECT_LT(sshRunWaitTurns() - turnsBefore, 50u);
    }
}

// The run copies the password for itself: the caller's text stays as it was, for its next run.
TEST_F(SshRunnerLive, TheCallersPasswordOutlivesTheRun)
{
    const QString password = unsharedCopy(s_sshd->password());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const SshResult result = test::await(
            m_runner.run(s_sshd->host(), s_sshd->port(), s_sshd->user(), password, QStringLiteral("echo in\n")));
        EXPECT_EQ(result.stdout, QStringLiteral("in\n"));
        EXPECT_EQ(password, s_sshd->password());
    }
}

TEST_F(SshRunnerLive, RefusedPortIsReportedAsRefused)
{
    const int closedPort = SshdFixture::freePort();
    const QeloError error = failureOf(m_runner.run(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("root"),
                                                   QStringLiteral("x"), QStringLiteral("true\n")));
    EXPECT_EQ(error.text(), QStringLiteral("Connection refused, host: 127.0.0.1, port: %1").arg(closedPort));
    EXPECT_EQ(friendlySshError(error), refusedConnection);
}

TEST_F(SshRunnerLive, ConnectionNotEstablishedInTimeTimesOut)
{
    FullListener listener;
    InstallerSettings settings;
    settings.connectTimeout = 500ms;
    SshRunner runner(settings);
    runner.setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    const QeloError error = failureOf(runner.run(QStringLiteral("127.0.0.1"), listener.port(), QStringLiteral("root"),
                                                 QStringLiteral("x"), QStringLiteral("true\n")),
                                      10s);
    EXPECT_EQ(error.text(), QStringLiteral("Connection timed out, host: 127.0.0.1, port: %1").arg(listener.port()));
    EXPECT_EQ(friendlySshError(error), noAnswer);
}

// Guards against a run held forever by a peer that accepts the connection and never speaks.
TEST_F(SshRunnerLive, SilentPeerFailsWithinTheSetupLimit)
{
    FakePeer peer(FakePeer::Behaviour::staySilent);
    m_runner.setSetupTimeout(1s);
    const QeloError error = failureOf(m_runner.run(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("root"),
                                                   QStringLiteral("x"), QStringLiteral("true\n")),
                                      15s);
    EXPECT_TRUE(error.text().contains(QStringLiteral("timed out"))) << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::controllerSilent) << error.what();
    EXPECT_EQ(friendlySshError(error), noAnswer);
}

// Guards against decoding each piece by itself, which turns a split letter into two U+FFFD.
TEST_F(SshRunnerLive, CharacterSplitBetweenPiecesSurvives)
{
    Pieces pieces;
    const SshResult result =
        run(QStringLiteral("printf '\\320'\nsleep 0.3\nprintf '\\226\\n'\n"), {}, pieces.collector());
    EXPECT_EQ(result.stdout, QStringLiteral("Ж\n"));
    // The first byte alone decodes to nothing and is not passed on.
    EXPECT_EQ(pieces.list, QStringList{QStringLiteral("Ж\n")});
}

TEST_F(SshRunnerLive, MalformedOutputBecomesReplacementCharacters)
{
    const SshResult result = run(QStringLiteral("printf 'a\\377b\\320'\n"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, QStringLiteral("a\uFFFDb\uFFFD"));
}

TEST_F(SshRunnerLive, FiftyMegabytesArriveWholeAndInOrder)
{
    constexpr int last = 6'500'000; // about 51 MB of numbered lines
    qsizetype totalPieces = 0;
    QString joined;
    const SshResult result = run(QStringLiteral("seq 1 %1\n").arg(last), {}, [&](const QString &piece) {
        ++totalPieces;
        joined += piece;
    });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(joined, result.stdout);
    EXPECT_GT(totalPieces, 1);

    QByteArray expected;
    expected.reserve(51'000'000);
    for (int n = 1; n <= last; ++n) {
        expected += QByteArray::number(n);
        expected += '\n';
    }
    ASSERT_EQ(result.stdout.size(), expected.size());
    EXPECT_TRUE(result.stdout == QLatin1String(expected)); // not EXPECT_EQ: no 50 MB failure message
}

TEST_F(SshRunnerLive, TwoRunsInFlightKeepTheirOwnOutput)
{
    Pieces first, second;
    auto one = std::make_shared<test::TaskOutcome<SshResult>>();
    auto two = std::make_shared<test::TaskOutcome<SshResult>>();
    test::collect(start(QStringLiteral("echo one-a\nsleep 1\necho one-b\nexit 1\n"), {}, first.collector()), one);
    test::collect(start(QStringLiteral("echo two-a\nsleep 1\necho two-b\nexit 2\n"), {}, second.collector()), two);
    ASSERT_TRUE(test::spinUntil([&] { return one->done && two->done; }, 60s));
    ASSERT_TRUE(one->value && two->value);
    EXPECT_EQ(one->value->exitCode, 1);
    EXPECT_EQ(two->value->exitCode, 2);
    EXPECT_EQ(first.joined(), QStringLiteral("one-a\none-b\n"));
    EXPECT_EQ(second.joined(), QStringLiteral("two-a\ntwo-b\n"));
}

TEST_F(SshRunnerLive, DestroyingTheRunnerMidRunStopsDeliveryAndFinishesTheTask)
{
    auto runner = std::make_unique<SshRunner>();
    runner->setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    auto ticks = std::make_shared<int>(0);
    auto outcome = std::make_shared<test::TaskOutcome<SshResult>>();
    test::collect(runner->run(s_sshd->host(), s_sshd->port(), s_sshd->user(), s_sshd->password(),
                              QStringLiteral("while :; do echo tick; sleep 0.02; done\n"), {},
                              [ticks](const QString &) { ++*ticks; }),
                  outcome);
    ASSERT_TRUE(test::spinUntil([&] { return *ticks >= 3; }, 30s));

    runner.reset();
    const int ticksWhenGone = *ticks;
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }, 10s)) << "the task never finished";
    EXPECT_TRUE(outcome->error);
    test::spinFor(200ms);
    EXPECT_EQ(*ticks, ticksWhenGone);
}

TEST_F(SshRunnerLive, EventLoopStaysResponsiveDuringARun)
{
    test::LoopStallMeter meter;
    const SshResult result = run(QStringLiteral("sleep 1\nhead -c 2000000 /dev/zero | tr '\\0' x\n"));
    EXPECT_EQ(result.stdout.size(), 2'000'000);
    EXPECT_LT(meter.longestGapMs(), 500);
}

// Guards against a run that hangs until its time limit when the connection is lost mid-run.
TEST_F(SshRunnerLive, LostConnectionFailsTheRunAtOnce)
{
    test::CuttableRelay relay(s_sshd->port());
    QString firstPiece;
    auto task = m_runner.run(s_sshd->host(), relay.port(), s_sshd->user(), s_sshd->password(),
                             QStringLiteral("echo started\nsleep 20\n"), {}, [&](const QString &piece) {
                                 if (firstPiece.isEmpty()) {
                                     firstPiece = piece;
                                     relay.cut();
                                 }
                             });
    const QeloError error = failureOf(std::move(task), 10s);
    EXPECT_EQ(firstPiece, QStringLiteral("started\n"));
    EXPECT_TRUE(error.text().startsWith(QStringLiteral("Connection lost while the script was running")))
        << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::connectionLost);
}

TEST_F(SshRunnerLive, CommandChannelRefusedByTheServer)
{
    SshdFixture::Options options;
    options.extraConfig << QStringLiteral("MaxSessions 0");
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
    const QeloError error =
        failureOf(m_runner.run(sshd.host(), sshd.port(), sshd.user(), sshd.password(), QStringLiteral("true\n")));
    EXPECT_TRUE(error.text().startsWith(QStringLiteral("The controller did not open a command channel")))
        << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::commandRefused);
}

// The resolver reads "127.0.0.010" as 127.0.0.8 (octal): only an address written plainly is ever
// connected to, so that the address used is the one the user reads.
TEST_F(SshRunnerLive, OnlyAPlainAddressIsConnectedTo)
{
    QTcpServer octalTarget;
    ASSERT_TRUE(octalTarget.listen(QHostAddress(QStringLiteral("127.0.0.8"))));
    for (const char *padded : {"127.0.0.010", "127.0.0.08", "127.1", "0x7f.0.0.8"}) {
        SCOPED_TRACE(padded);
        const QeloError error =
            failureOf(m_runner.run(QLatin1String(padded), octalTarget.serverPort(), QStringLiteral("root"),
                                   QStringLiteral("x"), QStringLiteral("true\n")));
        EXPECT_EQ(error.kind(), ErrorKind::controllerUnreachable) << error.what();
    }
    EXPECT_FALSE(octalTarget.hasPendingConnections());
}

// ---- The password in memory ------------------------------------------------------------------

// ---- Remembered host keys ---------------------------------------------------------------------

int modeOf(const QString &path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

TEST(SshRunnerHostKeys, KeysLiveInTheApplicationDataFolderByDefault)
{
    EXPECT_EQ(SshRunner().knownHostsPath(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/known_hosts"));
}

TEST(SshRunnerHostKeys, ForgetDropsOnlyTheEntriesOfThatHostAndPort)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("known_hosts"));
    const QByteArray key = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeKeyForTheTestOnly\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("10.0.0.5" + key + "[10.0.0.5]:2222" + key + "wb7,10.0.0.5" + key + "10.0.0.50" + key + "[10.0.0.6]:22"
               + key);
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    SshRunner runner;
    runner.setKnownHostsPath(path);

    const auto hostsOnFile = [&] {
        QStringList hosts;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    hosts << QString::fromUtf8(line.split(' ').value(0));
            file.close();
        }
        return hosts;
    };
    // Port 22 is filed under the bare host, also inside a list of names.
    EXPECT_TRUE(runner.forgetHostKey(QStringLiteral("10.0.0.5"), 22));
    EXPECT_EQ(
        hostsOnFile(),
        (QStringList{QStringLiteral("[10.0.0.5]:2222"), QStringLiteral("10.0.0.50"), QStringLiteral("[10.0.0.6]:22")}));
    EXPECT_TRUE(runner.forgetHostKey(QStringLiteral("10.0.0.5"), 2222));
    EXPECT_EQ(hostsOnFile(), (QStringList{QStringLiteral("10.0.0.50"), QStringLiteral("[10.0.0.6]:22")}));
    EXPECT_TRUE(runner.forgetHostKey(QStringLiteral("10.0.0.7"), 22)); // nothing on file: nothing to do
    EXPECT_EQ(modeOf(path), 0600);
}

TEST(SshRunnerHostKeys, ChangedKeyStopsTheRunUntilItIsForgotten)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << sshd.lastError().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("app-data/qelo"));
    const QString keys = folder + QStringLiteral("/known_hosts");
    SshRunner runner;
    runner.setKnownHostsPath(keys);
    const auto runOnce = [&] {
        return runner.run(sshd.host(), sshd.port(), sshd.user(), sshd.password(), QStringLiteral("echo in\n"));
    };

    // First meeting: the key is trusted and remembered in a file only the user can read.
    EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(keys), 0600);
    const QString entry = QStringLiteral("[127.0.0.1]:%1 ").arg(sshd.port());
    QFile file(keys);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).startsWith(entry));
    file.close();
    EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n")); // same key: let in again

    // The controller is "reinstalled": same address and port, a new key.
    ASSERT_TRUE(sshd.renewHostKey());
    ASSERT_TRUE(sshd.restart()) << sshd.lastError().toStdString();
    const QeloError error = failureOf(runOnce());
    EXPECT_EQ(error.kind(), ErrorKind::hostKeyChanged) << error.what();
    EXPECT_TRUE(error.text().contains(QStringLiteral("127.0.0.1"))) << error.what();
    EXPECT_TRUE(error.text().contains(QString::number(sshd.port()))) << error.what();
    EXPECT_EQ(error.kind(), ErrorKind::hostKeyChanged);
    EXPECT_FALSE(sshd.serverLog().contains(QStringLiteral("Accepted password"))) << "it logged in to a changed key";

    // Forgetting drops only this host and port; the next run trusts the new key.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherHostKeyKeptAsItIsxxxxxxxxxxxxxxxxxx\n");
    file.close();
    EXPECT_TRUE(runner.forgetHostKey(sshd.host(), sshd.port()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString remaining = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_FALSE(remaining.contains(entry));
    EXPECT_TRUE(remaining.contains(QStringLiteral("[127.0.0.1]:1 ")));
    EXPECT_EQ(test::await(runOnce()).stdout, QStringLiteral("in\n"));
}

} // namespace
} // namespace qelo
