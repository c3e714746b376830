// How soon a running operation's output comes back once a broken link is back: a simulated
// controller in a network of its own runs an install that prints a line every 100 ms; its link
// is cut for 10 s while the application follows it, and from the moment the link is up again the
// clock runs until the next byte reaches the engineering log. The reference, in the same rounds:
// OpenSSH's client started at the link's return on the same controller, until its first byte
// (`echo`), the least a new connection can take.
//
// Prints, as the median of the rounds:
//   reconnect_next_byte_ms        from the link's return to the next byte in the log (target
//                                 under 1000)
//   reconnect_vs_openssh_connect  that time over OpenSSH's first byte after the return
//
// Started by bench/reconnect, behind a wall of its own.

#include "openssh_client.h"

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/controller_faults.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace qelo;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr auto kCut = 10s;

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_reconnect: %s\n", qPrintable(why));
    std::exit(2);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// OpenSSH's client from now until its first byte of output.
double openSshFirstByteMs(const test::SimulatedController &sim)
{
    QProcess ssh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSHPASS"), sim.password());
    ssh.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("sshpass"), bench::openSshArguments(sim.host(), sim.port()));
    ssh.write("echo x\n");
    ssh.closeWriteChannel();
    while (ssh.bytesAvailable() == 0 && ssh.state() != QProcess::NotRunning && clock.elapsed() < 60'000)
        ssh.waitForReadyRead(10);
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    ssh.waitForFinished(30'000);
    if (ssh.readAllStandardOutput() != "x\n")
        die(QStringLiteral("ssh gave no answer: ") + QString::fromLocal8Bit(ssh.readAllStandardError()));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelo-bench"));
    QTemporaryDir work(QStringLiteral("/var/tmp/qelo-bench-reconnect.XXXXXX"));
    if (!work.isValid())
        die(QStringLiteral("no working folder"));

    const QByteArray installer = "#!/bin/sh\n# QELO installer stand-in of the reconnection benchmark\n"
                                 "echo QELO_STEP=install\n"
                                 "i=0\nwhile [ $i -lt 1200 ]; do echo \"QELO installer: шаг $i\"; sleep 0.1; "
                                 "i=$((i + 1)); done\n";
    test::VendorServer vendor;
    if (!vendor.listen())
        die(QStringLiteral("vendor: ") + vendor.lastError());
    vendor.setAnswer(QStringLiteral("/install.sh"), test::VendorServer::installer(installer));

    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < kRounds; ++round) {
        test::SimulatedController::Options options = test::SimulatedController::fresh();
        options.ownNetwork = true;
        test::SimulatedController sim(options);
        if (!sim.start())
            die(QStringLiteral("controller: ") + sim.lastError());
        InstallerController controller(test::settingsFor(vendor));
        InstallerControllerSeam(controller)
            .runner()
            ->setKnownHostsPath(work.filePath(QStringLiteral("known_hosts_%1").arg(round)));
        controller.setPort(QString::number(sim.port()));
        controller.setManualAddress(sim.host());
        if (!controller.useManualAddress() || !test::spinUntil([&] { return !controller.busy(); }, 60s)
            || controller.page() != InstallerPage::controller)
            die(QStringLiteral("the check did not pass: ") + controller.error().value_or(QString()));
        auto operation = controller.perform(InstallerOperation::install, std::nullopt);
        if (!test::spinUntil([&] { return controller.log().contains(QStringLiteral("шаг 5\n")); }, 60s))
            die(QStringLiteral("the installer printed nothing"));

        test::ControllerLink link(sim);
        if (!link.cut())
            die(QStringLiteral("the link could not be cut"));
        test::spinFor(kCut);
        const qsizetype before = controller.logLength();
        QElapsedTimer clock;
        clock.start();
        if (!link.restore())
            die(QStringLiteral("the link could not be restored"));
        if (!test::spinUntil([&] { return controller.logLength() > before; }, 60s))
            die(QStringLiteral("no output after the link came back"));
        const double next = double(clock.nsecsElapsed()) / 1e6;
        const double reference = openSshFirstByteMs(sim);
        ours.push_back(next);
        theirs.push_back(reference);
        ratios.push_back(next / reference);
        std::printf("# round %d: next byte %.0f ms after the link's return; openssh's first byte %.0f ms\n", round + 1,
                    next, reference);
        std::fflush(stdout);
        controller.dispose();
    }
    std::printf("# median of %d rounds: ours %.0f ms, openssh %.0f ms\n", kRounds, median(ours), median(theirs));
    std::printf("reconnect_next_byte_ms: %.0f\n", median(ours));
    std::printf("reconnect_vs_openssh_connect: %.2f\n", median(ratios));
    return 0;
}
