// What the application costs a real controller (Debian with systemd under QEMU on an emulated
// CPU, tests/fixtures/real-controller), measured on the controller itself, in one run:
//   - the check (log in, probe) against OpenSSH's client running the same probe, and against
//     `ssh host true`: medians of alternating rounds;
//   - the processes the controller makes while the application follows a quiet run, per second,
//     and while it follows a run's output, per MiB; the controller's CPU time spent meanwhile,
//     per minute of run: each the same run followed and not followed (the application waits
//     elsewhere), the difference.
// The controller counts for itself: a sampler there reads /proc/stat (processes made since the
// boot, CPU time) every two seconds with the shell's own read, so that the counting costs one
// `sleep` a sample, the same in both windows.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/remote_scripts.h"

#include "bench/openssh_client.h"
#include "fixtures/real-controller/real_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/async_test.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qelo;
using namespace qelo::test;

namespace {

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values[values.size() / 2], values.front(), values.back()};
}

void print(const char *name, const Spread &s, const char *unit)
{
    std::printf("%s: %.2f %s (min %.2f, max %.2f)\n", name, s.median, unit, s.low, s.high);
    std::fflush(stdout);
}

// The controller's counters at one moment: processes made since the boot, CPU time busy (user,
// nice, system, irq, softirq) in clock ticks, and the uptime in hundredths of a second.
struct Counters {
    qint64 processes = -1;
    qint64 busy = 0;
    qint64 uptime = 0;
    int runsOver = 0;
};

class Figures {
public:
    bool start()
    {
        if (!controller.start()) {
            std::fprintf(stderr, "no controller: %s\n", qPrintable(controller.lastError()));
            return false;
        }
        std::printf("controller_boot_s: %d\n", controller.readySeconds());
        if (!vendor.listen())
            return false;
        vendor.setAnswer(QStringLiteral("/install.sh"), VendorServer::installer(VendorServer::standInInstaller()));
        return keys.isValid();
    }

    double checkSeconds()
    {
        auto window = std::make_unique<InstallerController>(settingsFor(vendor));
        InstallerControllerSeam(*window).runner()->setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
        window->setPort(QStringLiteral("22"));
        window->setManualAddress(controller.host());
        QElapsedTimer clock;
        clock.start();
        window->useManualAddress();
        spinUntil([&] { return !window->busy(); }, 300s);
        const double seconds = clock.elapsed() / 1000.0;
        if (window->page() != InstallerPage::controller)
            std::fprintf(stderr, "the check failed: %s\n", qPrintable(window->error().value_or(QString())));
        m_window = std::move(window);
        return seconds;
    }

    double openSshSeconds(const QByteArray &input, bool trueOnly)
    {
        QProcess ssh;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSHPASS"), controller.password());
        ssh.setProcessEnvironment(environment);
        QStringList arguments = bench::openSshArguments(controller.host(), 22);
        if (trueOnly)
            arguments.last() = QStringLiteral("true");
        QElapsedTimer clock;
        clock.start();
        ssh.start(QStringLiteral("sshpass"), arguments);
        ssh.write(input);
        ssh.closeWriteChannel();
        spinUntil([&] { return ssh.state() == QProcess::NotRunning; }, 300s);
        const double seconds = clock.elapsed() / 1000.0;
        if (ssh.exitCode() != 0)
            std::fprintf(stderr, "ssh failed: %s\n", ssh.readAllStandardError().constData());
        return seconds;
    }

    void checks(int rounds)
    {
        const QByteArray probe = RemoteScripts::probe().toUtf8();
        checkSeconds(); // the host key remembered, as at every later check
        std::vector<double> ours, openssh, bare;
        for (int round = 0; round < rounds; ++round) {
            ours.push_back(checkSeconds());
            openssh.push_back(openSshSeconds(probe, false));
            bare.push_back(openSshSeconds(QByteArray(), true));
        }
        print("check_s", spreadOf(ours), "s");
        print("openssh_probe_s", spreadOf(openssh), "s");
        print("openssh_true_s", spreadOf(bare), "s");
        std::vector<double> ratioProbe, ratioTrue;
        for (int i = 0; i < rounds; ++i) {
            ratioProbe.push_back(ours[i] / openssh[i]);
            ratioTrue.push_back(ours[i] / bare[i]);
        }
        print("check_vs_openssh_probe", spreadOf(ratioProbe), "");
        print("check_vs_openssh_true", spreadOf(ratioTrue), "");
    }

    // Starts the sampler on the controller: one line "PROCESSES BUSY UPTIME RUNS_OVER" every two
    // seconds (processes made since the boot, CPU ticks busy, uptime in hundredths of a second,
    // runs with a status), read by the shell alone.
    bool startSampler()
    {
        return controller
            .run(QStringLiteral(
                "rm -f /root/samples; setsid sh -c 'while :; do "
                "p=0; b=0; while read -r k u n s i w q sq rest; do "
                "case $k in cpu) b=$((u + n + s + q + sq)) ;; processes) p=$u ;; esac; done < /proc/stat; "
                "read -r up rest < /proc/uptime; set -- /root/qelo-installer/runs/*/status; "
                "[ -e \"$1\" ] || set --; "
                "echo \"$p $b ${up%%.*}${up#*.} $#\" >> /root/samples; sleep 2; "
                "done' < /dev/null > /dev/null 2>&1 &"))
            .has_value();
    }

    std::vector<Counters> samples()
    {
        std::vector<Counters> all;
        const auto text = controller.run(QStringLiteral("cat /root/samples"));
        if (!text)
            return all;
        for (const QString &line : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 4)
                all.push_back({parts[0].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong(), parts[3].toInt()});
        }
        return all;
    }

    // The gateway installed, so that the updates below have something to update.
    bool install()
    {
        if (!m_window)
            return false;
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        collectVoid(m_window->perform(InstallerOperation::install, std::nullopt), outcome);
        spinUntil([&] { return outcome->done; }, 600s);
        const bool ok = m_window->result() && m_window->result()->success;
        if (!ok)
            std::fprintf(stderr, "the install failed\n");
        return ok;
    }

    bool setVendorMode(const QString &mode)
    {
        return controller
            .run(QStringLiteral("mkdir -p /etc/qelo-sim && echo '%1' > /etc/qelo-sim/vendor-mode").arg(mode))
            .has_value();
    }

    // One update whose installer runs in `mode`, followed by the application to its end or left
    // at once to run by itself; the counters' change over the run (from its start to its status,
    // each end trimmed by `trim` seconds), as processes, busy ticks and seconds.
    std::optional<std::tuple<double, double, double>> measuredRun(const QString &mode, bool followed, int trim)
    {
        if (!m_window || !setVendorMode(mode))
            return std::nullopt;
        const std::vector<Counters> before = samples();
        if (before.empty())
            return std::nullopt;
        const int over = before.back().runsOver;
        if (m_window->page() == InstallerPage::complete)
            m_window->back(InstallerPage::controller);
        spinUntil([&] { return m_window->page() == InstallerPage::controller && !m_window->busy(); }, 300s);
        auto outcome = std::make_shared<TaskOutcome<bool>>();
        collectVoid(m_window->perform(InstallerOperation::update, std::nullopt), outcome);
        spinUntil([&] { return m_window->log().contains(QStringLiteral("QELO_STEP=backup")); }, 300s);
        if (!followed)
            m_window->stopWaiting(); // the run goes on by itself
        spinUntil([&] { return outcome->done; }, 900s);
        // Left alone, the run is let end before anyone logs in to ask: a login meanwhile would
        // count as the run's.
        if (!followed)
            spinFor(trim ? 90s : 75s);
        std::vector<Counters> all;
        for (int attempt = 0; attempt < 60; ++attempt) {
            all = samples();
            if (!all.empty() && all.back().runsOver > over)
                break;
            spinFor(5s);
        }
        const auto start =
            controller.run(QStringLiteral("cat \"$(ls -td /root/qelo-installer/runs/* | head -n 1)/uptime\""));
        if (!start)
            return std::nullopt;
        const qint64 from = start->trimmed().toLongLong() * 100 + trim * 100;
        qint64 to = -1;
        for (const Counters &c : all) {
            if (c.runsOver > over) {
                to = c.uptime - trim * 100;
                break;
            }
        }
        const Counters *first = nullptr;
        const Counters *last = nullptr;
        for (const Counters &c : all) {
            if (c.uptime >= from && !first)
                first = &c;
            if (c.uptime <= to)
                last = &c;
        }
        if (!first || !last || last->uptime <= first->uptime)
            return std::nullopt;
        return std::tuple{double(last->processes - first->processes), double(last->busy - first->busy),
                          (last->uptime - first->uptime) / 100.0};
    }

    RealController controller;
    VendorServer vendor;
    QTemporaryDir keys;

private:
    std::unique_ptr<InstallerController> m_window;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Rounds of the check's comparison; 0 leaves it out.
    const int rounds = argc > 1 ? std::max(0, atoi(argv[1])) : 5;
    Figures figures;
    if (!figures.start())
        return 1;
    if (rounds > 0)
        figures.checks(rounds);
    else
        figures.checkSeconds(); // the installer controller the runs below are started from
    if (!figures.startSampler() || !figures.install())
        return 1;
    // The controller's clock ticks (USER_HZ), which Linux fixes at 100 for user space.
    const double ticks = 100;

    // A quiet run: the installer waits 60 s and prints nothing.
    std::vector<double> quietProcesses, quietCpu;
    for (int round = 0; round < 2; ++round) {
        const auto followed = figures.measuredRun(QStringLiteral("slow 60"), true, 15);
        const auto alone = figures.measuredRun(QStringLiteral("slow 60"), false, 15);
        if (!followed || !alone)
            continue;
        const auto [p1, b1, s1] = *followed;
        const auto [p2, b2, s2] = *alone;
        quietProcesses.push_back(p1 / s1 - p2 / s2);
        quietCpu.push_back((b1 / s1 - b2 / s2) * 60.0 / ticks);
    }
    print("follow_quiet_processes_per_s", spreadOf(quietProcesses), "/s");
    print("follow_quiet_cpu_s_per_min", spreadOf(quietCpu), "s/min");

    // Output: 100000 lines of 103 bytes (9.8 MiB), followed and not.
    const double mib = 100000.0 * 103 / (1024 * 1024);
    std::vector<double> outputProcesses, outputCpu;
    for (int round = 0; round < 2; ++round) {
        const auto followed = figures.measuredRun(QStringLiteral("flood 100000"), true, 0);
        const auto alone = figures.measuredRun(QStringLiteral("flood 100000"), false, 0);
        if (!followed || !alone)
            continue;
        const auto [p1, b1, s1] = *followed;
        const auto [p2, b2, s2] = *alone;
        outputProcesses.push_back((p1 - p2) / mib);
        outputCpu.push_back((b1 - b2) / ticks / mib);
    }
    print("follow_output_processes_per_mib", spreadOf(outputProcesses), "/MiB");
    print("follow_output_cpu_s_per_mib", spreadOf(outputCpu), "s/MiB");
    figures.setVendorMode(QString());
    return 0;
}
