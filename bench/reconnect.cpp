// How soon a running operation's output comes back once a broken link is back: a simulated
// controller in a network of its own runs an install that prints a line every 100 ms; its link
// is cut for 10 s while the application follows it, and from the moment the link is up again the
// clock runs until the next byte reaches the engineering log. The reference, in the same rounds:
// OpenSSH's client started at the link's return on the same controller, until its first byte
// (`echo`), the least a new connection can take.
//
// With --real-controller the controller is Debian under QEMU (tests/fixtures/real-controller):
// its network card leaves its switch for the cut, and each round waits for the install's end,
// since the next round's install would find the controller busy. Every login there takes
// seconds on the emulated CPU, OpenSSH's and ours alike: the ratio is the figure that travels.
//
// Prints, as the median of the rounds:
//   reconnect_next_byte_ms        from the link's return to the next byte in the log (target
//                                 under 1000)
//   reconnect_vs_openssh_connect  that time over OpenSSH's first byte after the return
//
// Started by bench/reconnect, behind a wall of its own.

#include "median.h"
#include "openssh_client.h"

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/real-controller/real_controller.h"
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
#include <cstring>
#include <functional>
#include <memory>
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

using qelo::bench::median;

// OpenSSH's client from now until its first byte of output.
double openSshFirstByteMs(const QString &host, int port, const QString &password)
{
    QProcess ssh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSHPASS"), password);
    ssh.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("sshpass"), bench::openSshArguments(host, port));
    ssh.write("echo x\n");
    ssh.closeWriteChannel();
    while (ssh.bytesAvailable() == 0 && ssh.state() != QProcess::NotRunning && clock.elapsed() < 120'000)
        ssh.waitForReadyRead(10);
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    ssh.waitForFinished(60'000);
    if (ssh.readAllStandardOutput() != "x\n")
        die(QStringLiteral("ssh gave no answer: ") + QString::fromLocal8Bit(ssh.readAllStandardError()));
    return elapsed;
}

// One round's controller: where it answers, and how its link is cut and given back.
struct Peer {
    QString host;
    int port = 22;
    QString password;
    std::function<bool()> cut;
    std::function<bool()> restore;
};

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

    const bool real = argc > 1 && std::strcmp(argv[1], "--real-controller") == 0;
    std::unique_ptr<test::RealController> realController;
    if (real) {
        realController = std::make_unique<test::RealController>();
        if (!realController->start())
            die(QStringLiteral("real controller: ") + realController->lastError());
        std::printf("# real controller up in %d s\n", realController->readySeconds());
    }
    // A real controller's logins take seconds: the application's limits as its tests give them.
    const InstallerSettings settings = real ? test::settingsFor(vendor, 30s) : test::settingsFor(vendor);

    std::vector<double> ours, theirs, ratios;
    for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<test::SimulatedController> sim;
        std::unique_ptr<test::ControllerLink> simLink;
        Peer peer;
        if (real) {
            peer = {realController->host(), realController->port(), realController->password(),
                    [&] { return realController->setLinkUp(false); },
                    [&] {
                        return realController->setLinkUp(true);
                    }};
        } else {
            test::SimulatedController::Options options = test::SimulatedController::fresh();
            options.ownNetwork = true;
            sim = std::make_unique<test::SimulatedController>(options);
            if (!sim->start())
                die(QStringLiteral("controller: ") + sim->lastError());
            simLink = std::make_unique<test::ControllerLink>(*sim);
            peer = {sim->host(), sim->port(), sim->password(), [&] { return simLink->cut(); },
                    [&] {
                        return simLink->restore();
                    }};
        }
        InstallerController controller(settings);
        InstallerControllerSeam(controller)
            .runner()
            ->setKnownHostsPath(work.filePath(QStringLiteral("known_hosts_%1").arg(round)));
        controller.setPort(QString::number(peer.port));
        controller.setManualAddress(peer.host);
        if (!controller.useManualAddress() || !test::spinUntil([&] { return !controller.busy(); }, 300s)
            || controller.page() != InstallerPage::controller)
            die(QStringLiteral("the check did not pass: ") + controller.error().value_or(QString()));
        auto operation = controller.perform(InstallerOperation::install, std::nullopt);
        if (!test::spinUntil([&] { return controller.log().contains(QStringLiteral("шаг 5\n")); }, 300s))
            die(QStringLiteral("the installer printed nothing"));

        if (!peer.cut())
            die(QStringLiteral("the link could not be cut"));
        test::spinFor(kCut);
        const qsizetype before = controller.logLength();
        QElapsedTimer clock;
        clock.start();
        if (!peer.restore())
            die(QStringLiteral("the link could not be restored"));
        if (!test::spinUntil([&] { return controller.logLength() > before; }, 120s))
            die(QStringLiteral("no output after the link came back"));
        const double next = double(clock.nsecsElapsed()) / 1e6;
        const double reference = openSshFirstByteMs(peer.host, peer.port, peer.password);
        ours.push_back(next);
        theirs.push_back(reference);
        ratios.push_back(next / reference);
        std::printf("# round %d: next byte %.0f ms after the link's return; openssh's first byte %.0f ms\n", round + 1,
                    next, reference);
        std::fflush(stdout);
        if (real && !test::spinUntil([&] { return controller.page() == InstallerPage::complete; }, 900s))
            die(QStringLiteral("the install did not end"));
        controller.dispose();
    }
    std::printf("# median of %d rounds: ours %.0f ms, openssh %.0f ms\n", kRounds, median(ours), median(theirs));
    std::printf("reconnect_next_byte_ms: %.0f\n", median(ours));
    std::printf("reconnect_vs_openssh_connect: %.2f\n", median(ratios));
    return 0;
}
