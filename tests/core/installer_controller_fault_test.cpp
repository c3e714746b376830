// Faults on the simulated network: the controller's SSH server killed, the link to it cut, a
// flood of output, a probe answer full of backup lines and broken UTF-8, the window closed
// while a check runs. Whatever happens, the run ends within its limit, nothing crashes, and
// the user is told in words.

#include "core/errors.h"
#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/ssh_runner.h"
#include "core/user_texts.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "support/async_test.h"
#include "support/checked_controller_test.h"
#include "support/controller_faults.h"
#include "support/step_rows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace qelo::test {
namespace {

using Op = InstallerOperation;

const QString kNoAnswer = QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
const QString kUnreachable = QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");
const QString kInstallerWaits = QStringLiteral("QELO installer: жду сервер обновлений");

bool writeExecutable(const QString &path, const QByteArray &content)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

class Faults : public CheckedControllerTest {
protected:
    Faults()
        : CheckedControllerTest(5s)
    {
    }
};

// ---- The SSH server goes away mid-operation ---------------------------------------------------

// An update waits in the installer's pause (its copy made, its main work not begun) when the
// controller's SSH server goes. Stopping only the listener leaves the running session alone: the
// update finishes and only its verification, a new connection, is refused. Killing every sshd
// process cuts the session itself, but not the update, which runs on by itself: no connection
// can be made again, so past the run's limit the user reads that it still goes on there.
TEST_F(Faults, SshServerGoneDuringAnOperation)
{
    setRunLimit(15s);
    struct Case {
        const char *name;
        bool killSessions;
        QString title;
        QString rows;
        QString message; // a prefix of the result's message
    };
    const Case cases[] = {
        {"listener stopped", false, QStringLiteral("Не получилось"), QStringLiteral("DDDDF"),
         QStringLiteral("Операция «Обновить Gateway» не удалась. Операция прошла, но проверить контроллер не удалось: "
                        "Контроллер отказал в соединении: SSH может "
                        "быть выключен или занят другой порт.")},
        // The installer's copy was made before it waited: its row is done.
        {"every sshd process killed", true, QStringLiteral("Операция ещё идёт"), QStringLiteral("DDDWW"),
         QStringLiteral("Операция всё ещё идёт на контроллере и закончится сама")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
        ControllerProcesses processes(*sim);
        ASSERT_TRUE(processes.valid());
        ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 3")));
        auto operation = startOperation(Op::update);
        ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s)) << c->log().toStdString();

        if (k.killSessions)
            EXPECT_GE(processes.kill(true), 2); // the listener and the session's own sshd
        else
            ASSERT_TRUE(sim->stop()) << sim->lastError().toStdString();

        ASSERT_TRUE(ended(operation, 60s));
        EXPECT_FALSE(c->result()->success);
        EXPECT_EQ(c->result()->title, k.title);
        EXPECT_TRUE(c->result()->message.startsWith(k.message)) << c->result()->message.toStdString();
        EXPECT_EQ(rowsOf(*c), k.rows);
        EXPECT_FALSE(c->error().has_value());
        // What the controller printed before the fault stays in the log and the report.
        EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_STEP=backup"))) << c->log().toStdString();
        EXPECT_TRUE(c->result()->report().endsWith(c->log()));
        // Either way the controller finished the update by itself.
        EXPECT_TRUE(spinUntil(
            [&] {
                QFile version(sim->pathOf(QStringLiteral("/opt/qelo-gateway/VERSION")));
                return version.open(QIODevice::ReadOnly) && version.readAll().contains("1.5.0");
            },
            30s));
        c.reset();
    }
}

// ---- The link is cut ----------------------------------------------------------------------

// A link that goes silent for good while a script runs: nothing tells this side, so the run
// ends at its own limit, with the words for a controller that did not answer.
TEST_F(Faults, ALinkCutForGoodEndsTheRunAtItsLimit)
{
    SimulatedController::Options options = SimulatedController::fresh();
    options.ownNetwork = true;
    ASSERT_TRUE(started(options));
    ControllerProcesses processes(*sim);
    ControllerLink link(*sim);
    SshRunner runner;
    runner.setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
    constexpr auto limit = 5s;

    QString output;
    bool cut = false;
    auto run = std::make_shared<TaskOutcome<SshResult>>();
    collect(runner.run(
                sim->host(), sim->port(), sim->user(), sim->password(),
                QStringLiteral("echo started\nsleep 2\necho after the cut\nsleep 60\n"), {},
                [&](const QString &piece) {
                    output += piece;
                    if (!cut)
                        cut = link.cut();
                },
                limit),
            run);
    // The watchdog only catches a run that outlives its limit by far.
    ASSERT_TRUE(spinUntil([&] { return run->done; }, limit + 20s)) << "the run outlived its limit";
    ASSERT_TRUE(cut);
    ASSERT_TRUE(run->error);
    const QeloError error = errorOf(run->error);
    EXPECT_TRUE(error.text().contains(QStringLiteral("timeout"))) << error.what();
    EXPECT_EQ(friendlySshError(error), kNoAnswer);
    EXPECT_EQ(output, QStringLiteral("started\n"));
}

// An operation whose link goes silent for good: the silence is noticed within seconds, the
// screen says that the connection is being made again, and past the run's limit the user reads
// that the operation still goes on on the controller.
TEST_F(Faults, AnOperationWhoseLinkIsCutForGoodEndsAtTheRunsLimit)
{
    setRunLimit(20s);
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.ownNetwork = true;
    ASSERT_TRUE(checked(options));
    ControllerProcesses processes(*sim);
    ControllerLink link(*sim);
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 600")));
    auto operation = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s)) << c->log().toStdString();
    ASSERT_TRUE(link.cut());

    EXPECT_TRUE(spinUntil([&] { return c->reconnecting(); }, 15s));
    ASSERT_TRUE(ended(operation, 60s)) << "the run waited past its limit";
    EXPECT_FALSE(c->result()->success);
    EXPECT_EQ(c->result()->title, QStringLiteral("Операция ещё идёт"));
    EXPECT_TRUE(c->result()->message.startsWith(QStringLiteral("Операция всё ещё идёт на контроллере")))
        << c->result()->message.toStdString();
    EXPECT_FALSE(c->reconnecting());
    EXPECT_TRUE(c->log().contains(kInstallerWaits));
}

// A link that comes back: the controller's output, sent into the dead link meanwhile, arrives
// late, and the operation runs to its success.
TEST_F(Faults, AnOperationOutlivesALinkThatComesBack)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.ownNetwork = true;
    ASSERT_TRUE(checked(options));
    ControllerProcesses processes(*sim);
    ControllerLink link(*sim);
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 2")));
    auto operation = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s)) << c->log().toStdString();
    ASSERT_TRUE(link.cut());

    // Past the installer's pause: its main step is printed into the dead link.
    spinFor(4s);
    EXPECT_FALSE(operation->done);
    EXPECT_EQ(c->page(), InstallerPage::running);
    EXPECT_FALSE(c->log().contains(QStringLiteral("QELO_STEP=update")));

    ASSERT_TRUE(link.restore());
    ASSERT_TRUE(ended(operation, 90s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDDD"));
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_STEP=update")));
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_DONE=")));
}

// The link goes while the installer is still downloading: the connection to the controller
// then fails at once, and the user reads that the address cannot be reached.
TEST_F(Faults, ALinkCutDuringTheDownloadEndsTheOperationWithAMessage)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.ownNetwork = true;
    ASSERT_TRUE(checked(options));
    ControllerLink link(*sim);
    vendor.setAnswer(kInstallerPath,
                     VendorServer::slow(VendorServer::installer(VendorServer::standInInstaller()), 1000));
    auto operation = startOperation(Op::install);
    ASSERT_TRUE(
        spinUntil([&] { return c->steps()->stateOf(QStringLiteral("download")) == RunStepState::running; }, 10s));
    ASSERT_TRUE(link.cut());

    ASSERT_TRUE(ended(operation, 60s));
    EXPECT_FALSE(c->result()->success);
    EXPECT_EQ(c->result()->message, QStringLiteral("Операция «Установить QELO Gateway» не удалась. ") + kUnreachable);
    EXPECT_EQ(rowsOf(*c), QStringLiteral("FDWW")) << "nothing began on the controller";
    EXPECT_EQ(vendor.requests(kInstallerPath), 1);
}

// ---- Too much output ----------------------------------------------------------------------

// About 100 MB from the installer: the operation ends, the log holds its beginning and its end
// with a line saying how much was left out between them, and memory stays within the log's
// limit and a few copies of it.
TEST_F(Faults, AHundredMegabytesOfOutput)
{
    constexpr int lines = 1'000'000; // of 103 bytes each in UTF-8: 103 MB
    ASSERT_TRUE(checked(SimulatedController::fresh()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("flood %1").arg(lines)));
    const qint64 peakBefore = peakResidentBytes();
    auto operation = startOperation(Op::install);
    ASSERT_TRUE(ended(operation, 600s));
    const qint64 peakGrowth = peakResidentBytes() - peakBefore;

    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDD"));

    // The first lines of the flood in order, the note, then the last ones and the installer's
    // own next line.
    const QString log = c->log();
    EXPECT_LE(log.size(), EngineeringLog::defaultLimit);
    const QString head = QStringLiteral("QELO installer: распаковка /opt/qelo-gateway/lib/module-");
    const QString tail = QStringLiteral(".so … проверено, ok\n");
    qsizetype at = log.indexOf(head + QStringLiteral("000001") + tail);
    ASSERT_GE(at, 0);
    int intact = 0;
    for (int i = 1; i <= lines; ++i) {
        const QString line = head + QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')) + tail;
        if (QStringView(log).mid(at, line.size()) != line)
            break;
        at += line.size();
        ++intact;
    }
    EXPECT_GT(intact, 10'000);
    EXPECT_LT(intact, lines);
    EXPECT_TRUE(QStringView(log).mid(at).startsWith(QStringLiteral("[… здесь пропущено ")))
        << QStringView(log).mid(at, 200).toString().toStdString();
    const QString last = head + QStringLiteral("%1").arg(lines, 6, 10, QLatin1Char('0')) + tail;
    EXPECT_TRUE(log.contains(last + QStringLiteral("QELO_STEP=install\n")));
    EXPECT_TRUE(c->result()->report().endsWith(log));

    // The log is kept once while the run lasts and shared with the report; more than a few times
    // its limit means copies piling up. Not under the address sanitizer, whose quarantine keeps
    // freed memory resident on purpose.
    const qint64 limitBytes = EngineeringLog::defaultLimit * qint64(sizeof(QChar));
    std::printf("log %lld MB (UTF-16), peak resident size grew by %lld MB\n",
                (log.size() * qint64(sizeof(QChar))) >> 20, peakGrowth >> 20);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakGrowth, 3 * limitBytes);
#else
    (void)limitBytes;
#endif
}

// ---- A probe answer that no probe prints ---------------------------------------------------

// The controller's login shell runs the real probe and then adds 10,000 backup lines and lines
// of broken UTF-8. The check still shows the controller: every backup is listed, malformed bytes
// become U+FFFD where they stand, and the log is exactly what arrived.
TEST_F(Faults, AProbeAnswerWithTenThousandBackupsAndBrokenText)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.foreignShell = true;
    ASSERT_TRUE(started(options));
    // sshd runs the login shell as `shell -c 'sh -s'`.
    ASSERT_TRUE(writeExecutable(sim->folder() + QStringLiteral("/sbin/qelo-sim-console"),
                                "#!/bin/sh\n/bin/sh -c \"$2\"\ncat /root/probe-noise\n"));

    QByteArray noise;
    int broken = 0;
    for (int i = 0; i < 10'000; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(5, '0');
        const QByteArray name =
            i % 1000 == 7 ? "qelo-\xff\xfe-broken-" + number + ".tgz" : "qelo-gateway-manual-" + number + ".tgz";
        broken += i % 1000 == 7;
        noise += "backup_item=" + name + '|' + QByteArray::number(1'700'000'000 + i) + '|'
            + QByteArray::number(40'000 + i) + '\n';
        if (i == 5'000) {
            noise += "\xff\xfe\xfd\n" // bytes that never lead a character
                     "\xc3\x28 a lead byte alone\n" // a lead byte without its continuation
                     "\xed\xa0\x80 a surrogate\n"
                     "\xc0\xaf an overlong slash\n"
                     "\xf4\x90\x80\x80 beyond U+10FFFF\n"
                     "a character cut short \xe2\x82\n"
                     "backup_item=two-fields|1\n" // skipped: fewer than three fields
                     "backup_item=|1|2\n" // skipped: no name
                     " backup_item=indented|1|2\n"; // skipped: not at the line's start
        }
    }
    noise += "model=Wiren Board \xff 7\n"; // a later line wins
    QFile noiseFile(sim->pathOf(QStringLiteral("/root/probe-noise")));
    ASSERT_TRUE(noiseFile.open(QIODevice::WriteOnly) && noiseFile.write(noise) == noise.size());
    noiseFile.close();

    ASSERT_TRUE(startCheck());
    ASSERT_TRUE(spinUntil([&] { return !c->busy(); }, 60s));
    ASSERT_EQ(c->page(), InstallerPage::controller) << c->error().value_or(QString()).toStdString();
    EXPECT_FALSE(c->error().has_value());

    const ControllerInfo &info = *c->info();
    EXPECT_EQ(info.hostname, QStringLiteral("wb-7A2KX4C1"));
    EXPECT_EQ(info.gatewayVersion, QStringLiteral("1.4.2"));
    EXPECT_TRUE(info.gatewayHealthy);
    EXPECT_EQ(info.backupCount, 3); // the probe's own count, which the extra lines do not change
    EXPECT_EQ(info.model, QStringLiteral("Wiren Board \uFFFD 7"));
    ASSERT_EQ(info.backups.size(), 3 + 10'000);
    EXPECT_EQ(info.backups[3].name, QStringLiteral("qelo-gateway-manual-00000.tgz"));
    EXPECT_EQ(info.backups[3 + 7].name, QStringLiteral("qelo-\uFFFD\uFFFD-broken-00007.tgz"));
    EXPECT_EQ(info.backups.last().name, QStringLiteral("qelo-gateway-manual-09999.tgz"));
    EXPECT_EQ(info.backups.last().sizeBytes, 49'999);
    EXPECT_EQ(info.backups.last().modified.toSecsSinceEpoch(), 1'700'009'999);
    int replaced = 0;
    for (const BackupEntry &entry : info.backups)
        replaced += entry.name.contains(QChar(0xFFFD));
    EXPECT_EQ(replaced, broken);
    // However the bytes were cut into pieces on the way, they read as the whole would.
    EXPECT_TRUE(c->log().endsWith(QString::fromUtf8(noise))) << "the log's end differs from what the controller sent";
}

// ---- The window closes ---------------------------------------------------------------------

// The window closes while the check's probe waits on the controller: the controller is disposed
// and deleted; the late answer reaches nothing, and no cloud request follows it.
TEST_F(Faults, AControllerClosedDuringACheckIsLeftAlone)
{
    ASSERT_TRUE(started(SimulatedController::healthyGateway()));
    // The probe's health request takes a while on this controller.
    const QString sbin = sim->folder() + QStringLiteral("/sbin/");
    ASSERT_TRUE(QFile::rename(sbin + QStringLiteral("curl"), sbin + QStringLiteral("curl-at-once")));
    ASSERT_TRUE(writeExecutable(sbin + QStringLiteral("curl"),
                                "#!/bin/sh\nsleep 2\nexec /usr/local/sbin/curl-at-once \"$@\"\n"));
    ControllerProcesses processes(*sim);

    ASSERT_TRUE(startCheck());
    int notifiedAfterDispose = 0;
    bool disposed = false;
    InstallerControllerSeam(*c).addListener([&] { notifiedAfterDispose += disposed ? 1 : 0; });
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(QStringLiteral("QELO_PROBE=1")); }, 30s));
    ASSERT_TRUE(c->busy());
    c->dispose();
    disposed = true;
    c.reset();
    // Past the probe's end: nothing here reacts (the sanitizer build sees any touch of the
    // freed controller).
    spinFor(4s);
    EXPECT_EQ(notifiedAfterDispose, 0);
    EXPECT_EQ(vendor.requests(QStringLiteral("/install/version")), 0);
}

} // namespace
} // namespace qelo::test
