// The whole road of a long operation's output, against OpenSSH's own client: 64 MiB of installer
// output (lines of Russian and ASCII text, a step marker every few thousand lines) leave a real
// sshd, go through SshRunner, the installer controller's running operation (its log and its
// markers) and into the running screen, shown offscreen with the log expanded. The reference is
// `ssh … sh -s < installer > /dev/null` on the same sshd with the same installer. Rounds
// alternate between the two, so that a drift of the machine's load weighs on both alike.
//
// Prints, each as the median of the rounds:
//   output_end_to_end_vs_openssh   from pressing the button to the last byte on screen, over ssh's
//                                  wall time
//   output_longest_stall_ms        the longest gap of the event loop meanwhile
//   output_peak_memory_vs_output   peak resident memory growth over the output's size
//
// Each round also prints its timeline (the installer downloaded, the run started, the first and
// the last byte of output in the log, the script's end known, the last byte on screen) and the
// CPU time of both roads: this process's, and that of every other process behind the wall (the
// sshd and what runs under it: the controller's side), against OpenSSH's road. With
// BENCH_PROFILE=1 it prints where the event loop's time went (loop_profile.h); under callgrind
// (valgrind --tool=callgrind --instr-atstart=no) only the measured rounds are counted, and
// BENCH_NO_REFERENCE=1 leaves OpenSSH's rounds out.
//
// Started by bench/output, behind a wall of its own (a loopback sshd, a loopback vendor).

#include "loop_profile.h"
#include "median.h"
#include "openssh_client.h"

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/platform_process.h"
#include "ui/qelo_installer_app.h"

#include "fixtures/sshd/sshd_fixture.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/event_loop.h"
#include "support/object_tree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace {

using namespace qelo;
using namespace std::chrono_literals;

const int kRounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 5;
// 64 MiB unless OUTPUT_MIB says otherwise (smaller runs help when looking for a cost).
const qint64 kOutputBytes = qEnvironmentVariableIntValue("OUTPUT_MIB") > 0
    ? qint64(qEnvironmentVariableIntValue("OUTPUT_MIB")) * 1024 * 1024
    : 64 * 1024 * 1024;
constexpr int kLinesPerMarker = 4000;

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_output: %s\n", qPrintable(why));
    std::exit(2);
}

// Installer-like output of exactly kOutputBytes bytes of UTF-8.
QByteArray makeOutput()
{
    const QList<QByteArray> words{"распаковка", "module",   "Проверяем", "ok",       "/opt/qelo-gateway/lib",
                                  "устройство", "mqtt",     "правило",   "wb-rules", "конфигурация",
                                  "12.4",       "сохранено"};
    QByteArray out;
    out.reserve(kOutputBytes + 256);
    const QList<QByteArray> steps{"QELO_STEP=backup", "QELO_STEP=install"};
    for (qint64 line = 0; out.size() < kOutputBytes; ++line) {
        if (line % kLinesPerMarker == 0) {
            out += steps[(line / kLinesPerMarker) % steps.size()] + '\n';
            continue;
        }
        out += '[' + QByteArray::number(line) + "] ";
        for (int w = 0; w < 6 + line % 5; ++w)
            out += words[(line * 7 + w * 3) % words.size()] + ' ';
        out += "… готово\n";
    }
    out.truncate(kOutputBytes - 1);
    out += '\n';
    return out;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The peak of resident memory starts again from what is resident now.
void resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        die(QStringLiteral("cannot reset the peak of resident memory"));
}

using qelo::bench::median;

// Runs the loop until `done`, sleeping while nothing happens, as the application's loop does.
void spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (!test::spinUntil(done, limit))
        die(QStringLiteral("a round did not end in time"));
}

// CPU time of this process (all its threads) or of its children that have ended.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// When each part of a round was reached, in seconds from pressing the button; -1 when never.
struct Timeline {
    double downloaded = -1;
    double started = -1;
    double firstOutput = -1;
    double lastOutput = -1;
    // CPU seconds of the road's other processes (sshd, the controller's shells and tools) until
    // the run had started, and until its end was known.
    double othersCpuAtStart = -1;
    double othersCpuAtEnd = -1;
};

// CPU time of every process behind the wall (its own PID namespace: the sshd, the shells and tools
// of the road, this process), in seconds: each live process's own time and that of the children
// it waited for, so that a process that ended counts once, with whoever reaped it.
double wallCpuSeconds()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    double total = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        QFile stat(proc.filePath(pid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the command's name in parentheses: state is field 3, utime to cstime 14 to 17.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        for (int field = 14; field <= 17 && field - 3 < fields.size(); ++field)
            total += double(fields[field - 3].toLongLong()) / double(ticks);
    }
    return total;
}

struct Round {
    Timeline timeline;
    double roadCpu = 0; // of everything behind the wall but this process
    double seconds = 0;
    double cpu = 0;
    double scriptEndedSeconds = 0; // the run's result was in: every byte had reached the log
    qint64 longestStallMs = 0;
    qint64 peakGrowthKiB = 0;
};

class Road {
public:
    Road(QeloInstallerApp &ui, const test::SshdFixture &sshd, bench::ProfiledApplication &app)
        : m_app(app)
        , m_ui(ui)
        , m_controller(ui.controller())
        , m_sshd(sshd)
    {
    }

    // `expectedOutput` in characters; a round that is not measured (the warm-up) is not counted
    // by callgrind either.
    Round run(qint64 expectedOutput, bool measured = true)
    {
        InstallerControllerSeam seam(m_controller);
        seam.setSelected(ControllerCandidate{m_sshd.host(), false});
        ControllerInfo info;
        info.ip = m_sshd.host();
        seam.setInfo(info);
        seam.setResult(std::nullopt);
        seam.setLog(QString());
        seam.setPage(InstallerPage::controller);
        m_controller.setPort(QString::number(m_sshd.port()));
        m_controller.setPassword(m_sshd.password());
        seam.notify();
        QCoreApplication::processEvents();

        Round round;
        std::optional<test::LoopStallMeter> meter;

        const qint64 before = statusKiB("VmRSS");
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const double wallCpuBefore = wallCpuSeconds();
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        meter.emplace();
        m_app.startRound();
        if (measured)
            CALLGRIND_START_INSTRUMENTATION;
        qint64 lastLength = 0;
        const QMetaObject::Connection watch = QObject::connect(&m_controller, &InstallerController::changed, [&] {
            const double now = double(clock.nsecsElapsed()) / 1e9;
            if (round.timeline.downloaded < 0 && _stepState(QStringLiteral("download")) == RunStepState::done)
                round.timeline.downloaded = now;
            if (round.timeline.started < 0 && _stepState(QStringLiteral("controller")) == RunStepState::done) {
                round.timeline.started = now;
                round.timeline.othersCpuAtStart =
                    wallCpuSeconds() - wallCpuBefore - (cpuSeconds(RUSAGE_SELF) - cpuBefore);
            }
            if (m_controller.logLength() != lastLength) {
                lastLength = m_controller.logLength();
                if (round.timeline.firstOutput < 0)
                    round.timeline.firstOutput = now;
                round.timeline.lastOutput = now;
            }
        });
        bool finished = false;
        auto perform = [](InstallerController &c, bool &finished) -> QCoro::Task<> {
            co_await c.perform(InstallerOperation::install, std::nullopt);
            finished = true;
        };
        auto task = perform(m_controller, finished);

        // The user opens the log as soon as the running screen is there.
        QQuickItem *logText = nullptr;
        QQuickItem *header = nullptr;
        spinUntil(
            [&] {
                header = test::itemInside(m_ui.window()->contentItem(), QStringLiteral("logHeader"));
                return (header && m_controller.page() == InstallerPage::running) || finished;
            },
            60s);
        if (header && m_controller.page() == InstallerPage::running) {
            QObject *panel = header ? header->parentItem() : nullptr;
            while (panel && panel->objectName() != QLatin1String("_EngineeringLog"))
                panel = panel->parent();
            if (!panel || !panel->setProperty("expanded", true))
                die(QStringLiteral("the log of the running screen could not be expanded"));
            QCoreApplication::processEvents();
            // Hidden while the log is still empty.
            logText = test::itemInside(m_ui.window()->contentItem(), QStringLiteral("logText"), test::Visibility::any);
        }
        if (!logText) {
            const auto &result = m_controller.result();
            die(QStringLiteral("no log shown on the running screen; the operation ended: ")
                + (result ? result->message : QStringLiteral("(no result)")));
        }

        // The end of the road: the script has ended (the verification row has moved) and the
        // screen shows every byte it printed.
        QPointer<QQuickItem> view(logText);
        qint64 outputEnd = -1;
        qint64 scriptEnd = -1;
        spinUntil(
            [&] {
                if (scriptEnd < 0 && _scriptEnded()) {
                    scriptEnd = clock.nsecsElapsed();
                    round.timeline.othersCpuAtEnd =
                        wallCpuSeconds() - wallCpuBefore - (cpuSeconds(RUSAGE_SELF) - cpuBefore);
                }
                if (outputEnd < 0 && m_controller.logLength() > 0 && scriptEnd >= 0 && view
                    && view->property("length").toLongLong() >= m_controller.logLength())
                    outputEnd = clock.nsecsElapsed();
                return outputEnd >= 0 || finished;
            },
            600s);
        if (outputEnd < 0)
            die(QStringLiteral("the running screen never showed the whole output (the operation ended first)"));
        if (measured) {
            CALLGRIND_STOP_INSTRUMENTATION;
            CALLGRIND_DUMP_STATS_AT("round");
        }
        m_app.endRound();
        QObject::disconnect(watch);
        round.seconds = double(outputEnd) / 1e9;
        round.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        round.scriptEndedSeconds = double(scriptEnd) / 1e9;
        round.longestStallMs = meter->longestGapMs();
        meter.reset();
        spinUntil([&] { return finished; }, 120s);
        round.peakGrowthKiB = statusKiB("VmHWM") - before;
        // The road's processes end with its connections: their time is counted once they are reaped.
        test::spinFor(200ms);
        round.roadCpu = wallCpuSeconds() - wallCpuBefore - (cpuSeconds(RUSAGE_SELF) - cpuBefore);

        // The log in memory holds at most its limit (its beginning and its end); the whole stays on
        // the controller. Past the limit it drops its oldest pieces of the end, one at a time.
        const EngineeringLog &log = m_controller.engineeringLog();
        const qint64 least = expectedOutput <= log.limit() ? expectedOutput : log.limit() - 2 * log.pieceLimit();
        if (log.size() < least - 4096)
            die(QStringLiteral("the log holds %1 characters, not even %2").arg(log.size()).arg(least));
        return round;
    }

private:
    RunStepState _stepState(const QString &key) const
    {
        const StepList &steps = *m_controller.steps();
        for (int i = 0; i < steps.rowCount(); ++i) {
            const QModelIndex index = steps.index(i);
            if (steps.data(index, StepList::KeyRole).toString() == key)
                return steps.data(index, StepList::StateRole).value<RunStepState>();
        }
        return RunStepState::waiting;
    }

    bool _scriptEnded() const { return _stepState(QStringLiteral("verify")) != RunStepState::waiting; }

    bench::ProfiledApplication &m_app;
    QeloInstallerApp &m_ui;
    InstallerController &m_controller;
    const test::SshdFixture &m_sshd;
};

struct Reference {
    double seconds = 0;
    double cpu = 0; // of ssh and sshpass
    double roadCpu = 0; // of everything the reference made behind the wall (sshd, the script), and ssh
};

// One run of OpenSSH's client: the same installer on the input of `sh -s`, output discarded.
Reference openSsh(const test::SshdFixture &sshd, const QByteArray &installer)
{
    QProcess ssh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSHPASS"), sshd.password());
    ssh.setProcessEnvironment(environment);
    ssh.setStandardOutputFile(QProcess::nullDevice());
    const QStringList arguments = bench::openSshArguments(sshd.host(), sshd.port());
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double wallCpuBefore = wallCpuSeconds();
    clock.start();
    ssh.start(QStringLiteral("sshpass"), arguments);
    ssh.write(installer);
    ssh.closeWriteChannel();
    if (!ssh.waitForFinished(300'000) || ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0)
        die(QStringLiteral("ssh failed: ") + QString::fromLocal8Bit(ssh.readAllStandardError()));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    test::spinFor(200ms);
    return Reference{seconds, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore, wallCpuSeconds() - wallCpuBefore};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::keepLargeBuffersMapped(); // as the application does at its start
    bench::ProfiledApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelo-bench"));

    QTemporaryDir work(QStringLiteral("/var/tmp/qelo-bench-output.XXXXXX"));
    if (!work.isValid())
        die(QStringLiteral("no working folder"));
    const QString outputPath = work.filePath(QStringLiteral("output.txt"));
    qint64 outputCharacters = 0;
    {
        const QByteArray output = makeOutput();
        outputCharacters = QString::fromUtf8(output).size();
        QFile file(outputPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(output) != kOutputBytes)
            die(QStringLiteral("cannot write the output file"));
    }
    // The stand-in installer: what a long install prints, read from a file so that making it
    // costs the controller next to nothing.
    const QByteArray installer =
        "#!/bin/sh\n# QELO installer stand-in of the output benchmark\ncat '" + outputPath.toUtf8() + "'\n";

    test::SshdFixture sshd;
    if (!sshd.start())
        die(QStringLiteral("sshd: ") + sshd.lastError());
    test::VendorServer vendor;
    if (!vendor.listen())
        die(QStringLiteral("vendor: ") + vendor.lastError());
    vendor.setAnswer(QStringLiteral("/install.sh"), test::VendorServer::installer(installer));

    InstallerController controller(test::settingsFor(vendor));
    QeloInstallerApp ui(controller);
    if (!ui.start())
        die(QStringLiteral("the window could not be started"));
    InstallerControllerSeam(controller).runner()->setKnownHostsPath(work.filePath(QStringLiteral("known_hosts")));
    Road road(ui, sshd, app);
    const bool withReference = qEnvironmentVariableIntValue("BENCH_NO_REFERENCE") == 0;

    road.run(outputCharacters, false); // warm-up: remembers the host key, loads every screen once
    if (withReference) {
        openSsh(sshd, installer);
        // What OpenSSH's road costs before any output: the login and a script that prints nothing.
        std::vector<double> empty;
        for (int i = 0; i < 3; ++i)
            empty.push_back(openSsh(sshd, "exit 0\n").seconds);
        std::printf("# openssh with an empty script: %.3f s (median of 3)\n", median(empty));
    }

    std::vector<double> ours, theirs, ratios, stalls, memory;
    for (int i = 0; i < kRounds; ++i) {
        const Round round = road.run(outputCharacters);
        const Reference reference = withReference ? openSsh(sshd, installer) : Reference{1, 0};
        ours.push_back(round.seconds);
        theirs.push_back(reference.seconds);
        ratios.push_back(round.seconds / reference.seconds);
        stalls.push_back(double(round.longestStallMs));
        memory.push_back(double(round.peakGrowthKiB) * 1024 / double(kOutputBytes));
        std::printf("# round %d: ours %.3f s (script ended at %.3f s, %.3f s of CPU), openssh %.3f s (%.3f s of CPU), "
                    "longest stall %lld ms, peak growth %.1f MiB\n",
                    i + 1, round.seconds, round.scriptEndedSeconds, round.cpu, reference.seconds, reference.cpu,
                    static_cast<long long>(round.longestStallMs), double(round.peakGrowthKiB) / 1024);
        std::printf(
            "#   CPU: ours %.3f s and the road's other processes (sshd, the controller's shells and tools) %.3f s "
            "(%.3f until the run started, %.3f more until its end was known); OpenSSH's road %.3f s (of it "
            "ssh and sshpass %.3f s)\n",
            round.cpu, round.roadCpu, round.timeline.othersCpuAtStart,
            round.timeline.othersCpuAtEnd - round.timeline.othersCpuAtStart, reference.roadCpu, reference.cpu);
        const Timeline &t = round.timeline;
        std::printf("#   timeline: installer downloaded %.3f s, run started %.3f, first output %.3f, last output "
                    "%.3f, script's end known %.3f, last byte on screen %.3f\n",
                    t.downloaded, t.started, t.firstOutput, t.lastOutput, round.scriptEndedSeconds, round.seconds);
        std::fflush(stdout);
        app.printRound(i + 1);
    }
    const auto [minRatio, maxRatio] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("# %.0f MiB of output, median of %d rounds: ours %.3f s, openssh %.3f s (ratios %.2f to %.2f)\n",
                double(kOutputBytes) / 1048576, kRounds, median(ours), median(theirs), *minRatio, *maxRatio);
    std::printf("output_end_to_end_vs_openssh: %.2f\n", median(ratios));
    std::printf("output_longest_stall_ms: %.0f\n", median(stalls));
    std::printf("output_peak_memory_vs_output: %.2f\n", median(memory));
    return 0;
}
