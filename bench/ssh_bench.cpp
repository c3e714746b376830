// Compares SshRunner with OpenSSH's own client on one local sshd: (a) the median time of a
// probe-sized run (4 KB of script in, 1 KB of output out), (b) the wall time for 64 MiB of
// output. Prints each ratio (runner / OpenSSH) as "name: ratio"; lower is better.
//
//   SSHPASS=password bench_ssh HOST PORT
//
// Started by bench/ssh, which brings up the sshd fixture first.

#include "median.h"
#include "openssh_client.h"

#include "core/errors.h"
#include "core/platform_process.h"
#include "core/ssh_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int probeRounds = 20;
constexpr int bulkRounds = 5;
constexpr qint64 bulkBytes = 64 * 1024 * 1024;

struct Target {
    QString host;
    int port = 0;
    QString password;
};

template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}

// Runs the task to its end on an event loop that sleeps while nothing happens, as the
// application's does (a processEvents() loop would spin and take a core from the run).
template<typename T>
T awaitTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    collect(std::move(task), outcome);
    if (!outcome->done)
        loop.exec();
    outcome->loop = nullptr;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// A script of exactly 4096 bytes that prints exactly 1024 bytes.
QString probeScript()
{
    QString script = QStringLiteral("printf '%s\\n' '") + QString(1023, QLatin1Char('p')) + QStringLiteral("'\n");
    while (script.size() < 4096) {
        const qsizetype line = std::min<qsizetype>(4096 - script.size(), 80); // with '#' and '\n'
        script += line == 1 ? QStringLiteral("\n")
                            : QLatin1Char('#') + QString(line - 2, QLatin1Char('-')) + QLatin1Char('\n');
    }
    return script;
}

QString bulkScript()
{
    return QStringLiteral("yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c %1\n").arg(bulkBytes);
}

// One run of OpenSSH's client, `sh -s` with the script on its input, password from SSHPASS.
double openSshMs(const Target &target, const QString &script, bool discardOutput, qint64 *outputBytes)
{
    QProcess ssh;
    if (discardOutput)
        ssh.setStandardOutputFile(QProcess::nullDevice());
    const QStringList arguments = qelo::bench::openSshArguments(target.host, target.port);
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("sshpass"), arguments);
    ssh.write(script.toUtf8());
    ssh.closeWriteChannel();
    if (!ssh.waitForFinished(120'000) || ssh.exitCode() != 0) {
        std::fprintf(stderr, "ssh failed: %s\n", ssh.readAllStandardError().constData());
        std::exit(2);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (outputBytes)
        *outputBytes = discardOutput ? -1 : ssh.readAllStandardOutput().size();
    return elapsed;
}

double runnerMs(qelo::SshRunner &runner, const Target &target, const QString &script, qint64 *outputBytes)
{
    qint64 counted = 0;
    QElapsedTimer clock;
    clock.start();
    const qelo::SshResult result =
        awaitTask(runner.run(target.host, target.port, QStringLiteral("root"), target.password, script, {},
                             [&](const QString &piece) { counted += piece.size(); }));
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (result.exitCode != 0) {
        std::fprintf(stderr, "runner: exit code %d\n", result.exitCode);
        std::exit(2);
    }
    *outputBytes = counted;
    return elapsed;
}

using qelo::bench::median;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_ssh: %s\n", what);
        std::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qelo::platform::keepLargeBuffersMapped(); // as the application does at its start
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelo-bench"));
    check(argc == 3 && qEnvironmentVariableIsSet("SSHPASS"), "usage: SSHPASS=password bench_ssh HOST PORT");
    const Target target{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]).toInt(),
                        qEnvironmentVariable("SSHPASS")};
    QTemporaryDir keys;
    check(keys.isValid(), "no temporary folder");
    qelo::SshRunner runner;
    runner.setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));

    try {
        const QString probe = probeScript();
        check(probe.toUtf8().size() == 4096, "probe script is not 4096 bytes");
        qint64 bytes = 0;
        runnerMs(runner, target, probe, &bytes); // first meeting: remembers the host key
        check(bytes == 1024, "probe output of the runner is not 1024 bytes");
        openSshMs(target, probe, false, &bytes);
        check(bytes == 1024, "probe output of ssh is not 1024 bytes");

        // Alternating, so that a drift of the machine's load weighs on both alike.
        std::vector<double> ours, theirs;
        for (int round = 0; round < probeRounds; ++round) {
            ours.push_back(runnerMs(runner, target, probe, &bytes));
            theirs.push_back(openSshMs(target, probe, false, nullptr));
        }
        const double probeOurs = median(ours), probeTheirs = median(theirs);

        ours.clear();
        theirs.clear();
        for (int round = 0; round < bulkRounds; ++round) {
            ours.push_back(runnerMs(runner, target, bulkScript(), &bytes));
            check(bytes == bulkBytes, "bulk output of the runner is incomplete");
            theirs.push_back(openSshMs(target, bulkScript(), true, nullptr));
        }
        const double bulkOurs = median(ours), bulkTheirs = median(theirs);

        std::printf("# probe median: runner %.1f ms, openssh %.1f ms (%d runs each)\n", probeOurs, probeTheirs,
                    probeRounds);
        std::printf("# 64 MiB median: runner %.1f ms, openssh %.1f ms (%d runs each)\n", bulkOurs, bulkTheirs,
                    bulkRounds);
        std::printf("ssh_probe_vs_openssh: %.2f\n", probeOurs / probeTheirs);
        std::printf("ssh_bulk_vs_openssh: %.2f\n", bulkOurs / bulkTheirs);
    } catch (const qelo::QeloError &error) {
        std::fprintf(stderr, "bench_ssh: run failed: %s\n", error.what());
        return 2;
    }
    return 0;
}
