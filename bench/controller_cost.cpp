// What following a run costs the controller, and what the probe costs it. A simulated
// controller in a PID namespace of its own (so that every process made there is counted by the
// kernel, kernel.ns_last_pid, and its CPU time by /proc, whatever our scripts believe) runs an
// install whose installer is quiet for a while, then one that prints steadily, each once as the
// application runs an operation (started on the controller by itself, then followed) and once
// straight over the connection (`sh -s`, the reference, which costs nothing beyond the script).
// Rounds alternate between the two. A window of 10 s in the middle of each run is measured.
//
// Prints, as medians of the rounds (the spread on the comment lines):
//   controller_quiet_processes_per_s    processes made per second beyond the reference's while
//                                       the run is quiet (target at most 1)
//   controller_chatty_processes_per_s   the same while output flows (target at most 10)
//   controller_quiet_cpu_share          the controller's CPU time beyond the reference's over
//   controller_chatty_cpu_share         the window's length (target at most 0.02 on a real
//                                       controller)
//   controller_probe_processes          processes the probe makes on a fresh controller (beyond
//                                       a login that runs an empty script)
//   controller_check_vs_openssh         the check (login, probe, parse) over OpenSSH's client
//                                       running the same probe
// With --busybox, on a controller that has only busybox; with --probe-only, the probe alone.
//
// Started by bench/controller_cost, behind a wall of its own.

#include "median.h"
#include "openssh_client.h"

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/remote_scripts.h"
#include "core/ssh_runner.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/async_test.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using namespace qelo;
using namespace std::chrono_literals;

const int kRounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 3;
constexpr auto kWindow = 10s;

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_controller_cost: %s\n", qPrintable(why));
    std::exit(2);
}

using qelo::bench::median;

QString spread(const std::vector<double> &values, const char *format = "%.2f")
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf(format, *low) + QStringLiteral("…") + QString::asprintf(format, *high);
}

// An installer that says its step, settles, marks the window's start, then is quiet (sleeps)
// or prints steadily (ten lines every 0.2 s, five sleeps a second) for longer than the window.
QByteArray installer(bool chatty)
{
    QByteArray text = "#!/bin/sh\n# QELO installer stand-in of the controller cost benchmark\n"
                      "echo QELO_STEP=install\nsleep 2\necho QELO_WINDOW\n";
    if (chatty)
        text += "i=0\nwhile [ $i -lt 650 ]; do\n"
                "  echo \"QELO installer: распаковка модуля $i из 650, /opt/qelo-gateway/lib/module-$i.so\"\n"
                "  i=$((i + 1))\n  [ $((i % 10)) != 0 ] || sleep 0.2\ndone\n";
    else
        text += "sleep 13\n";
    text += "echo QELO_DONE=install\n";
    return text;
}

struct Sample {
    qint64 processes = 0;
    qint64 ticks = 0;
};

Sample sample(const test::SimulatedController &sim)
{
    Sample s{sim.processesMade(), sim.cpuTicks()};
    if (s.processes < 0 || s.ticks < 0)
        die(QStringLiteral("the controller's processes cannot be counted"));
    return s;
}

struct Cost {
    double processesPerSecond = 0;
    double cpuShare = 0;
};

// From the window's start (the installer's mark seen) for kWindow.
Cost measureWindow(const test::SimulatedController &sim, const std::function<bool()> &windowOpen)
{
    if (!test::spinUntil(windowOpen, 60s))
        die(QStringLiteral("the installer never opened its window"));
    const Sample start = sample(sim);
    QElapsedTimer clock;
    clock.start();
    test::spinFor(kWindow);
    const Sample end = sample(sim);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    return Cost{double(end.processes - start.processes) / seconds, double(end.ticks - start.ticks) / tick / seconds};
}

class Bench {
public:
    Bench(test::SimulatedController &sim, test::VendorServer &vendor, const QString &knownHosts)
        : m_sim(sim)
        , m_vendor(vendor)
        , m_knownHosts(knownHosts)
    {
        m_runner.setKnownHostsPath(knownHosts);
    }

    // The application's road: an install started on the controller, then followed.
    Cost ours(bool chatty)
    {
        m_vendor.setAnswer(QStringLiteral("/install.sh"), test::VendorServer::installer(installer(chatty)));
        InstallerController controller(test::settingsFor(m_vendor));
        InstallerControllerSeam(controller).runner()->setKnownHostsPath(m_knownHosts);
        controller.setPort(QString::number(m_sim.port()));
        controller.setManualAddress(m_sim.host());
        if (!controller.useManualAddress() || !test::spinUntil([&] { return !controller.busy(); }, 60s)
            || controller.page() != InstallerPage::controller)
            die(QStringLiteral("the check did not pass: ") + controller.error().value_or(QString()));
        auto operation = controller.perform(InstallerOperation::install, std::nullopt);
        const Cost cost =
            measureWindow(m_sim, [&] { return controller.log().contains(QStringLiteral("QELO_WINDOW\n")); });
        if (!test::spinUntil([&] { return controller.page() == InstallerPage::complete; }, 120s))
            die(QStringLiteral("the operation did not end"));
        controller.dispose();
        return cost;
    }

    // The reference: the same installer straight over the connection.
    Cost reference(bool chatty)
    {
        bool open = false;
        auto run = m_runner.run(m_sim.host(), m_sim.port(), m_sim.user(), m_sim.password(),
                                QString::fromUtf8(installer(chatty)), {}, [&](const QString &piece) {
                                    if (piece.contains(QStringLiteral("QELO_WINDOW")))
                                        open = true;
                                });
        const Cost cost = measureWindow(m_sim, [&] { return open; });
        const SshResult result = test::await(std::move(run), 120s);
        if (result.exitCode != 0)
            die(QStringLiteral("the reference's installer failed"));
        return cost;
    }

    // Processes made by one run of `script`.
    qint64 processesOf(const QString &script)
    {
        const Sample before = sample(m_sim);
        const SshResult result =
            test::await(m_runner.run(m_sim.host(), m_sim.port(), m_sim.user(), m_sim.password(), script, {}, {}), 120s);
        if (result.exitCode != 0)
            die(QStringLiteral("a script failed: ") + result.stderr);
        return sample(m_sim).processes - before.processes;
    }

    // The check as the person starts it: from the typed address to the controller's screen.
    double checkSeconds()
    {
        InstallerController controller(test::settingsFor(m_vendor));
        InstallerControllerSeam(controller).runner()->setKnownHostsPath(m_knownHosts);
        controller.setPort(QString::number(m_sim.port()));
        controller.setManualAddress(m_sim.host());
        QElapsedTimer clock;
        clock.start();
        if (!controller.useManualAddress()
            || !test::spinUntil([&] { return !controller.busy() && controller.page() == InstallerPage::controller; },
                                60s))
            die(QStringLiteral("the check did not pass: ") + controller.error().value_or(QString()));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        controller.dispose();
        return seconds;
    }

    // OpenSSH's client running the same probe, to its end.
    double openSshProbeSeconds(const QString &probe)
    {
        QProcess ssh;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSHPASS"), m_sim.password());
        ssh.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        ssh.start(QStringLiteral("sshpass"), bench::openSshArguments(m_sim.host(), m_sim.port()));
        ssh.write(probe.toUtf8());
        ssh.closeWriteChannel();
        if (!ssh.waitForFinished(60'000) || ssh.exitCode() != 0
            || !ssh.readAllStandardOutput().contains("\nQELO_PROBE=1\n"))
            die(QStringLiteral("ssh did not run the probe: ") + QString::fromLocal8Bit(ssh.readAllStandardError()));
        return double(clock.nsecsElapsed()) / 1e9;
    }

private:
    test::SimulatedController &m_sim;
    test::VendorServer &m_vendor;
    QString m_knownHosts;
    SshRunner m_runner;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelo-bench"));
    const bool busybox = app.arguments().contains(QStringLiteral("--busybox"));
    QTemporaryDir work(QStringLiteral("/var/tmp/qelo-bench-cost.XXXXXX"));
    if (!work.isValid())
        die(QStringLiteral("no working folder"));
    test::VendorServer vendor;
    if (!vendor.listen())
        die(QStringLiteral("vendor: ") + vendor.lastError());

    test::SimulatedController::Options options = test::SimulatedController::fresh();
    options.ownPids = true;
    options.busybox = busybox;
    test::SimulatedController sim(options);
    if (!sim.start())
        die(QStringLiteral("controller: ") + sim.lastError());
    Bench bench(sim, vendor, work.filePath(QStringLiteral("known_hosts")));

    // The probe on the fresh controller, before any run leaves records; QELO_BENCH_PROBE may
    // name another probe's whole text (its run records' part in front) to count it alike.
    QString probe = RemoteScripts::probe();
    if (const QString other = qEnvironmentVariable("QELO_BENCH_PROBE"); !other.isEmpty()) {
        QFile file(other);
        if (!file.open(QIODevice::ReadOnly))
            die(QStringLiteral("cannot read ") + other);
        probe = QString::fromUtf8(file.readAll());
    }
    bench.processesOf(QStringLiteral(":\n")); // the host key, remembered
    std::vector<double> probeCounts, checkRatios, checks, openSshChecks;
    for (int i = 0; i < kRounds; ++i) {
        const qint64 empty = bench.processesOf(QStringLiteral(":\n"));
        probeCounts.push_back(double(bench.processesOf(probe) - empty));
        const double check = bench.checkSeconds();
        const double reference = bench.openSshProbeSeconds(probe);
        checks.push_back(check);
        openSshChecks.push_back(reference);
        checkRatios.push_back(check / reference);
    }
    std::printf("# probe: %s processes beyond an empty script's (a login's: %lld); check %.3f s (%s), "
                "openssh with the probe %.3f s (%s)\n",
                qPrintable(spread(probeCounts, "%.0f")),
                static_cast<long long>(bench.processesOf(QStringLiteral(":\n"))), median(checks),
                qPrintable(spread(checks, "%.3f")), median(openSshChecks), qPrintable(spread(openSshChecks, "%.3f")));
    std::fflush(stdout);

    if (app.arguments().contains(QStringLiteral("--probe-only"))) {
        std::printf("controller_probe_processes: %.0f\n", median(probeCounts));
        std::printf("controller_check_vs_openssh: %.2f\n", median(checkRatios));
        return 0;
    }

    std::vector<double> processes[2], shares[2];
    for (int chatty = 0; chatty < 2; ++chatty) {
        for (int i = 0; i < kRounds; ++i) {
            const Cost our = bench.ours(chatty);
            const Cost their = bench.reference(chatty);
            processes[chatty].push_back(our.processesPerSecond - their.processesPerSecond);
            shares[chatty].push_back(our.cpuShare - their.cpuShare);
            std::printf("# %s round %d: ours %.2f processes/s, %.1f %% CPU; straight %.2f processes/s, %.1f %% CPU\n",
                        chatty ? "chatty" : "quiet", i + 1, our.processesPerSecond, our.cpuShare * 100,
                        their.processesPerSecond, their.cpuShare * 100);
            std::fflush(stdout);
        }
        std::printf("# %s: extra processes/s %s, extra CPU share %s\n", chatty ? "chatty" : "quiet",
                    qPrintable(spread(processes[chatty])), qPrintable(spread(shares[chatty], "%.3f")));
    }
    std::printf("controller_quiet_processes_per_s: %.2f\n", median(processes[0]));
    std::printf("controller_chatty_processes_per_s: %.2f\n", median(processes[1]));
    std::printf("controller_quiet_cpu_share: %.3f\n", median(shares[0]));
    std::printf("controller_chatty_cpu_share: %.3f\n", median(shares[1]));
    std::printf("controller_probe_processes: %.0f\n", median(probeCounts));
    std::printf("controller_check_vs_openssh: %.2f\n", median(checkRatios));
    return 0;
}
