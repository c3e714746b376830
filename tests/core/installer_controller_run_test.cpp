// An operation the PC cannot break: the controller finishes every run it started, whatever
// happens on this side (a link cut for a while, the application killed, a second application,
// a send that breaks off), and the application follows it, finds it again and reports it.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "support/async_test.h"
#include "support/checked_controller_test.h"
#include "support/controller_faults.h"
#include "support/loopback_peers.h"
#include "support/step_rows.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace qelo::test {
namespace {

using Op = InstallerOperation;

const QString kInstallerWaits = QStringLiteral("QELO installer: жду сервер обновлений");
const QString kRunsFolder = QStringLiteral("/root/qelo-installer/runs");

class Runs : public CheckedControllerTest {
protected:
    Runs()
        : CheckedControllerTest(30s)
    {
    }

    // The run folders on the controller, newest last.
    QStringList runFolders() const
    {
        QDir runs(sim->pathOf(kRunsFolder));
        return runs.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray runFile(const QString &run, const QString &name) const
    {
        QFile file(sim->pathOf(kRunsFolder + QLatin1Char('/') + run + QLatin1Char('/') + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Whether the controller's newest run's log says that its installer waits.
    bool installerWaitsOnController() const
    {
        const QStringList runs = runFolders();
        return !runs.isEmpty()
            && QString::fromUtf8(runFile(runs.last(), QStringLiteral("log"))).contains(kInstallerWaits);
    }
    QByteArray gatewayVersionOnController() const
    {
        QFile file(sim->pathOf(QStringLiteral("/opt/qelo-gateway/VERSION")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Another window of this application, checked against the same controller.
    std::unique_ptr<InstallerController> secondWindow()
    {
        auto other = std::make_unique<InstallerController>(settings());
        InstallerControllerSeam(*other).runner()->setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts_2")));
        other->setPort(QString::number(sim->port()));
        other->setManualAddress(sim->host());
        EXPECT_TRUE(other->useManualAddress());
        EXPECT_TRUE(spinUntil([&] { return !other->busy(); }, 60s));
        EXPECT_EQ(other->page(), InstallerPage::controller);
        return other;
    }
};

// The link to the controller is cut for 20 s while the installer works: the operation goes on
// there, the screen says that the connection is made again, and when the link is back the rest
// of the output arrives, nothing lost and nothing twice: the log equals an uninterrupted run's.
TEST_F(Runs, ALinkCutForTwentySecondsLosesNothing)
{
    SimulatedController::Options options = SimulatedController::fresh();
    options.ownNetwork = true;

    ASSERT_TRUE(checked(options));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 24")));
    auto reference = startOperation(Op::install);
    ASSERT_TRUE(ended(reference, 120s));
    ASSERT_TRUE(c->result()->success) << c->result()->message.toStdString();
    const QString uninterrupted = c->log();

    // A controller of its own again, at the same address, with a key of its own.
    c.reset();
    sim.reset();
    QFile::remove(keys.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(checked(options));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 24")));
    auto operation = startOperation(Op::install);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s)) << c->log().toStdString();
    {
        ControllerLink link(*sim);
        ASSERT_TRUE(link.cut());
        EXPECT_TRUE(spinUntil([&] { return c->reconnecting(); }, 15s)) << "the screen never said so";
        spinFor(20s - 7s);
        EXPECT_EQ(c->page(), InstallerPage::running);
    } // the link comes back
    ASSERT_TRUE(ended(operation, 120s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_FALSE(c->reconnecting());
    EXPECT_EQ(c->log(), uninterrupted);
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDD"));
}

// The application is killed while an update runs: the controller finishes it by itself. A new
// application finds it still going and follows it to its end, its rows rebuilt from the log; and
// once it is over, the controller screen tells of it and its report can be saved from its record.
TEST_F(Runs, TheApplicationKilledMidUpdate)
{
    ASSERT_TRUE(started(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 8")));
    const QString authority = keys.filePath(QStringLiteral("authority.pem"));
    {
        QFile pem(authority);
        ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
        for (const QSslCertificate &certificate : VendorServer::testAuthority())
            pem.write(certificate.toPem());
    }
    QProcess app;
    app.start(QStringLiteral(QELO_RUN_APP),
              {sim->host(), QString::number(sim->port()), keys.filePath(QStringLiteral("known_hosts_app")),
               vendor.url(kInstallerPath), authority, QStringLiteral("update")});
    ASSERT_TRUE(spinUntil([&] { return installerWaitsOnController(); }, 90s))
        << app.readAllStandardOutput().toStdString() << app.readAllStandardError().toStdString();
    app.kill();
    ASSERT_TRUE(app.waitForFinished(10'000));

    // Still going: a new check attaches to it at once.
    ASSERT_TRUE(startCheck());
    ASSERT_TRUE(spinUntil([&] { return c->page() == InstallerPage::running; }, 60s))
        << c->error().value_or(QString()).toStdString();
    ASSERT_TRUE(spinUntil([&] { return c->page() == InstallerPage::complete; }, 90s)) << rowsOf(*c).toStdString();
    ASSERT_TRUE(c->result().has_value());
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("Gateway обновлён"));
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDDD"));
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("QELO_STEP=backup"))) << c->log().left(200).toStdString();
    EXPECT_TRUE(gatewayVersionOnController().contains("1.5.0"));

    // Over: the record tells of it, and its report is saved from there.
    ASSERT_TRUE(c->info().has_value());
    EXPECT_EQ(c->info()->lastRun.operation, QStringLiteral("update"));
    EXPECT_TRUE(c->info()->lastRun.succeeded()) << c->info()->lastRun.status.toStdString();
    const std::optional<QString> path = await(c->saveLastRunReport());
    ASSERT_TRUE(path.has_value());
    QFile report(*path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Действие: Обновить Gateway\nРезультат: успешно\nСообщение: Gateway "
                                             "обновлён.\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("QELO_DONE=QELO Gateway обновлён до 1.5.0."))) << text.toStdString();
    // Saved later than the operation ran: it says when it was saved, and when the operation
    // started and ended as the controller's record says.
    const LastRun &run = c->info()->lastRun;
    ASSERT_TRUE(run.started.isValid() && run.ended.isValid());
    EXPECT_TRUE(text.startsWith(QStringLiteral("QELO Installer\nОтчёт сохранён: "))) << text.left(300).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nОперация начата: %1\nОперация закончена: %2\nДействие: ")
                                  .arg(run.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                       run.ended.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))))
        << text.left(400).toStdString();
}

// Two windows (or two PCs) on one controller: one runs, the other is told what runs and since
// when, and nothing runs twice.
TEST_F(Runs, TwoApplicationsAtOnceRunOneOperation)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    std::unique_ptr<InstallerController> other = secondWindow();
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 6")));
    const qsizetype copiesBefore = c->info()->backups.size();

    auto first = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s));
    auto second = startOperation(Op::update, other.get());
    ASSERT_TRUE(ended(second, 60s, other.get()));
    EXPECT_FALSE(other->result()->success);
    EXPECT_TRUE(other->result()->message.startsWith(
        QStringLiteral("Операция «Обновить Gateway» не удалась. На контроллере уже идёт другая операция: «Обновить "
                       "Gateway», начата ")))
        << other->result()->message.toStdString();

    ASSERT_TRUE(ended(first, 90s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(c->info()->backups.size(), copiesBefore + 1); // one update's copy, not two
    EXPECT_EQ(runFolders().size(), 1);
}

// The controller "reboots" mid-run: every process of it is killed and its SSH server started
// again. The run reads as interrupted, in words of its own, and the next operation takes its
// lock over.
TEST_F(Runs, AControllerRebootedMidRunReadsAsInterrupted)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 60")));
    auto operation = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s));
    {
        ControllerProcesses processes(*sim);
        ASSERT_TRUE(processes.valid());
        ASSERT_GT(processes.kill(false), 0);
    }
    ASSERT_TRUE(sim->restart()) << sim->lastError().toStdString();
    ASSERT_TRUE(ended(operation, 90s));
    EXPECT_FALSE(c->result()->success);
    EXPECT_TRUE(c->result()->message.startsWith(
        QStringLiteral("Операция «Обновить Gateway» не удалась. Операция прервалась на контроллере")))
        << c->result()->message.toStdString();
    ASSERT_TRUE(c->info().has_value());
    EXPECT_TRUE(c->info()->lastRun.interrupted()) << c->info()->lastRun.status.toStdString();

    ASSERT_TRUE(sim->setVendorMode(QString()));
    c->back(InstallerPage::controller);
    auto backup = startOperation(Op::backup);
    ASSERT_TRUE(ended(backup, 90s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
}

// A send that breaks off part-way starts nothing: the controller is as it was, no run and no
// lock is left, and the user reads that nothing was started.
TEST_F(Runs, ASendCutMidwayStartsNothing)
{
    // An installer far larger than what the relay lets through on one connection.
    QByteArray large = VendorServer::standInInstaller();
    const QByteArray filler = "# QELO " + QByteArray(70, 'x') + '\n';
    while (large.size() < 6 * 1024 * 1024)
        large += filler;
    vendor.setAnswer(kInstallerPath, VendorServer::installer(large));
    ASSERT_TRUE(started(SimulatedController::healthyGateway()));
    CuttableRelay relay(sim->port(), 2 * 1024 * 1024);
    c = std::make_unique<InstallerController>(settings());
    InstallerControllerSeam(*c).runner()->setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
    c->setPort(QString::number(relay.port()));
    c->setManualAddress(sim->host());
    ASSERT_TRUE(c->useManualAddress());
    ASSERT_TRUE(spinUntil([&] { return !c->busy(); }, 60s));
    ASSERT_EQ(c->page(), InstallerPage::controller);

    auto operation = startOperation(Op::update);
    ASSERT_TRUE(ended(operation, 120s));
    EXPECT_GE(relay.cutByBudget(), 1);
    EXPECT_FALSE(c->result()->success);
    EXPECT_EQ(c->result()->message,
              QStringLiteral("Операция «Обновить Gateway» не удалась. Операция не началась: сценарий дошёл до "
                             "контроллера не целиком, поэтому на нём ничего "
                             "не запущено и ничего не изменилось."));
    EXPECT_TRUE(runFolders().isEmpty()) << runFolders().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(sim->pathOf(QStringLiteral("/root/qelo-installer/lock"))));
    EXPECT_TRUE(gatewayVersionOnController().contains("1.4.2"));
    EXPECT_TRUE(sim->systemctlCalls().isEmpty()) << sim->systemctlCalls().join(' ').toStdString();
}

// Past the run's limit the running screen offers a choice, and keeps following meanwhile: stop
// waiting (the run goes on by itself on the controller, the next check shows how it ended), or
// stop it there (a script that hangs would hold the controller for good), after which the
// controller is looked at afresh and is free for the next operation.
TEST_F(Runs, PastItsLimitThePersonChooses)
{
    setRunLimit(5s);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop the run" : "stop waiting");
        ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
        ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 40")));
        auto operation = startOperation(Op::update);
        ASSERT_TRUE(spinUntil([&] { return c->runOverdue(); }, 60s));
        EXPECT_EQ(c->page(), InstallerPage::running);
        const QString run = runFolders().value(0);
        ASSERT_FALSE(run.isEmpty());
        if (!stop) {
            c->stopWaiting();
            ASSERT_TRUE(ended(operation, 30s));
            EXPECT_FALSE(c->result()->success);
            EXPECT_EQ(c->result()->title, QStringLiteral("Операция ещё идёт"));
            EXPECT_TRUE(c->result()->message.startsWith(QStringLiteral("Операция всё ещё идёт на контроллере")));
            ASSERT_TRUE(spinUntil([&] { return !runFile(run, QStringLiteral("status")).isEmpty(); }, 90s));
            EXPECT_EQ(runFile(run, QStringLiteral("status")).trimmed(), QByteArray("0"));
            EXPECT_TRUE(gatewayVersionOnController().contains("1.5.0"));
        } else {
            await(c->stopRun());
            ASSERT_TRUE(ended(operation, 60s));
            EXPECT_FALSE(c->result()->success);
            EXPECT_TRUE(c->result()->message.startsWith(QStringLiteral(
                "Операция «Обновить Gateway» не удалась. Операцию остановили по твоей просьбе, не дав ей дойти до "
                "конца. Что на нём сейчас, видно на экране контроллера")))
                << c->result()->message.toStdString();
            EXPECT_EQ(runFile(run, QStringLiteral("status")).trimmed(), QByteArray("stopped"));
            ASSERT_TRUE(c->info().has_value());
            EXPECT_TRUE(c->info()->lastRun.stopped()) << c->info()->lastRun.status.toStdString();
            // Free for the next operation.
            ASSERT_TRUE(sim->setVendorMode(QString()));
            c->back(InstallerPage::controller);
            auto backup = startOperation(Op::backup);
            ASSERT_TRUE(ended(backup, 90s));
            EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
        }
        c.reset();
        sim.reset();
        QFile::remove(keys.filePath(QStringLiteral("known_hosts")));
    }
}

// The link is cut after the script reached the starter, before its answer came back: the rows
// do not move (nothing is known to have begun), the screen says that the connection is made
// again, and once it is back the run the controller started is found and followed.
TEST_F(Runs, ACutBeforeTheStartsAnswerFindsTheRun)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.ownNetwork = true;
    ASSERT_TRUE(checked(options));
    // The starter takes its time to check the script, as on a slow controller.
    QFile slowSum(sim->folder() + QStringLiteral("/sbin/sha256sum"));
    ASSERT_TRUE(slowSum.open(QIODevice::WriteOnly));
    slowSum.write("#!/bin/sh\nsleep 8\nexec /usr/bin/sha256sum \"$@\"\n");
    slowSum.close();
    ASSERT_TRUE(slowSum.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    auto operation = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return !runFolders().isEmpty(); }, 60s));
    {
        ControllerLink link(*sim);
        ASSERT_TRUE(link.cut());
        EXPECT_TRUE(spinUntil([&] { return c->reconnecting(); }, 20s)) << "the screen never said so";
        EXPECT_EQ(rowsOf(*c), QStringLiteral("RDWWW")) << "a row moved before the controller said it began";
        spinFor(12s);
    } // the link comes back
    ASSERT_TRUE(ended(operation, 120s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDDD"));
    EXPECT_EQ(runFolders().size(), 1) << "the script ran once";
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("QELO_STEP=backup"))) << c->log().left(200).toStdString();
}

// A controller slow to let us in (its login takes longer than the quiet limit) is followed again
// all the same: quiet counts only once a connection has said its first word.
TEST_F(Runs, AControllerSlowToLetUsInIsFollowedAgain)
{
    setQuietLimit(5s);
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 20")));
    auto operation = startOperation(Op::update);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(kInstallerWaits); }, 60s));
    {
        // From now on every login takes 8 s before its command says anything.
        QFile profile(sim->pathOf(QStringLiteral("/root/.bashrc")));
        ASSERT_TRUE(profile.open(QIODevice::Append));
        profile.write("sleep 8\n");
    }
    // Every SSH connection cut off, as a dropped Wi-Fi would: the server's process of each dies,
    // the server itself keeps listening.
    QFile serverPid(sim->folder() + QStringLiteral("/sshd/pid"));
    ASSERT_TRUE(serverPid.open(QIODevice::ReadOnly));
    const QByteArray server = serverPid.readAll().trimmed();
    int cut = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        if (line.mid(line.lastIndexOf(')') + 2).split(' ').value(1) == server && ::kill(entry.toInt(), SIGKILL) == 0)
            ++cut;
    }
    EXPECT_GE(cut, 1);
    ASSERT_TRUE(ended(operation, 120s));
    EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString();
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDDD"));
}

// A controller whose shell and tools are busybox's runs the operations the same way.
TEST_F(Runs, ABusyboxControllerRunsTheOperations)
{
    SimulatedController::Options options = SimulatedController::fresh();
    options.busybox = true;
    ASSERT_TRUE(checked(options));
    for (const Op operation : {Op::install, Op::update, Op::restart, Op::backup, Op::remove}) {
        SCOPED_TRACE(int(operation));
        if (c->page() == InstallerPage::complete)
            c->back(InstallerPage::controller);
        ASSERT_TRUE(spinUntil([&] { return c->page() == InstallerPage::controller; }, 60s));
        auto run = startOperation(operation);
        ASSERT_TRUE(ended(run, 120s));
        EXPECT_TRUE(c->result()->success) << c->result()->message.toStdString() << "\n" << c->log().toStdString();
    }
}

} // namespace
} // namespace qelo::test
