// The application's scan of a home-sized /24 against nmap's connect scan of the same addresses.
// The network is one of the simulated controller's own (a network namespace): the controller at
// .2, this side at .1, and every other address silent: this side is told that they all live at
// the controller's Ethernet address, so their packets reach the controller's namespace, which
// owns none of those addresses, forwards nothing and drops them without an answer (no RST, no
// ICMP). Without that, the kernel would ask for them by ARP and fail each after seconds with
// "no route to host", which is not what a quiet home network does.
//
// Prints the application's wall time over the design's bound (ceil(254 / 64) rounds of the
// 0.7 s attempt limit) and over nmap's wall time, medians of several rounds:
//   scan_silent_vs_design_bound: R   target at most 1.1
//   scan_silent_vs_nmap: R           target at most 1.0
// Run through bench/scan (needs root for the namespaces, and nmap).

#include "core/address_rules.h"
#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/controller/simulated_controller.h"
#include "support/event_loop.h"
#include "support/network_guard.h"
#include "support/prefixes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace qelo {
namespace {

using namespace std::chrono_literals;

constexpr int rounds = 5;
constexpr int hostsPerPrefix = 254;

using test::spinUntil;

struct BenchFailure : std::runtime_error {
    explicit BenchFailure(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        throw BenchFailure(QStringLiteral("cannot start %1").arg(program));
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw BenchFailure(
            QStringLiteral("%1 %2 failed: %3")
                .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

// The controller's side of the namespace network: its name, its Ethernet address, its counters.
class ControllerNamespace {
public:
    explicit ControllerNamespace(const QString &prefix)
        : m_prefix(prefix)
        , m_number(prefix.section(u'.', 2, 2))
    {
    }

    QString name() const { return QStringLiteral("qelo-sim-") + m_number; }
    QString thisSideDevice() const { return QStringLiteral("qsim-") + m_number; }

    QByteArray inside(const QStringList &command) const
    {
        return runTool(QStringLiteral("ip"),
                       QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name()} + command);
    }

    QString read(const QString &path) const
    {
        return QString::fromLatin1(inside({QStringLiteral("cat"), path})).trimmed();
    }

    // A packet for an address the namespace does not own must be dropped, not routed on.
    void requireNoForwarding() const
    {
        for (const char *path : {"/proc/sys/net/ipv4/ip_forward", "/proc/sys/net/ipv4/conf/all/forwarding"}) {
            if (read(QString::fromLatin1(path)) != QLatin1String("0"))
                throw BenchFailure(
                    QStringLiteral("the controller's namespace forwards packets (%1)").arg(QLatin1String(path)));
        }
    }

    // Every address but .1 (this side) and .2 (the controller) at the controller's Ethernet
    // address, for good: no ARP is asked, the packets go out and nothing comes back.
    void silenceTheOthers() const
    {
        const QString mac = read(QStringLiteral("/sys/class/net/eth0/address"));
        if (mac.count(u':') != 5)
            throw BenchFailure(QStringLiteral("no Ethernet address for the controller: '%1'").arg(mac));
        QByteArray batch;
        for (int n = 3; n <= hostsPerPrefix; ++n)
            batch += QStringLiteral("neigh replace %1.%2 lladdr %3 dev %4 nud permanent\n")
                         .arg(m_prefix)
                         .arg(n)
                         .arg(mac, thisSideDevice())
                         .toLatin1();
        runTool(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")}, batch);
    }

    // "Ip:InAddrErrors" and the like, from the namespace's own /proc/net/snmp.
    QMap<QString, qint64> counters() const
    {
        QMap<QString, qint64> values;
        const QStringList lines = QString::fromLatin1(inside({QStringLiteral("cat"), QStringLiteral("/proc/net/snmp")}))
                                      .split(u'\n', Qt::SkipEmptyParts);
        for (int i = 0; i + 1 < lines.size(); i += 2) {
            const QStringList names = lines[i].split(u' ', Qt::SkipEmptyParts);
            const QStringList numbers = lines[i + 1].split(u' ', Qt::SkipEmptyParts);
            for (int k = 1; k < std::min(names.size(), numbers.size()); ++k)
                values.insert(names[0] + names[k], numbers[k].toLongLong());
        }
        return values;
    }

private:
    QString m_prefix;
    QString m_number;
};

// A connection attempt to a silenced address must neither fail nor succeed: it stays in flight,
// the namespace drops its SYN, and nothing (RST or ICMP) comes back.
void requireSilence(const ControllerNamespace &ns, const QString &address)
{
    const QMap<QString, qint64> before = ns.counters();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), 22);
    bool ended = false;
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { ended = true; });
    QObject::connect(&socket, &QAbstractSocket::connected, [&] { ended = true; });
    spinUntil([&] { return ended; }, 1500ms);
    const QAbstractSocket::SocketState state = socket.state();
    const QString error = socket.errorString();
    socket.abort();
    const QMap<QString, qint64> after = ns.counters();
    if (ended || state != QAbstractSocket::ConnectingState)
        throw BenchFailure(QStringLiteral("%1 is not silent: the attempt ended (%2)").arg(address, error));
    for (const char *counter : {"Icmp:OutMsgs", "Tcp:OutRsts"}) {
        if (after.value(QLatin1String(counter)) != before.value(QLatin1String(counter)))
            throw BenchFailure(
                QStringLiteral("%1 is not silent: the namespace sent %2").arg(address, QLatin1String(counter)));
    }
    if (after.value(QStringLiteral("Ip:InAddrErrors")) <= before.value(QStringLiteral("Ip:InAddrErrors")))
        throw BenchFailure(QStringLiteral("the attempt on %1 never reached the controller's namespace").arg(address));
}

struct ScanRound {
    double seconds = 0;
    QStringList found;
};

QCoro::Task<> timedScan(InstallerController *c, ScanRound *round, bool *done)
{
    QElapsedTimer clock;
    clock.start();
    co_await c->startScan();
    round->seconds = double(clock.nsecsElapsed()) / 1e9;
    *done = true;
}

ScanRound applicationScan(InstallerController &c)
{
    ScanRound round;
    bool done = false;
    timedScan(&c, &round, &done);
    if (!spinUntil([&] { return done; }, 60s))
        throw BenchFailure(QStringLiteral("the application's scan did not end"));
    if (c.scanTotal() != hostsPerPrefix || c.scanChecked() != hostsPerPrefix || c.error())
        throw BenchFailure(QStringLiteral("unexpected scan: %1 of %2 probed, error '%3'")
                               .arg(c.scanChecked())
                               .arg(c.scanTotal())
                               .arg(c.error().value_or(QString())));
    for (const ControllerCandidate &candidate : c.candidates()->rows())
        round.found.append(candidate.ip);
    return round;
}

ScanRound nmapScan(const QString &nmap, const QString &prefix)
{
    ScanRound round;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(nmap,
                  {QStringLiteral("-sT"), QStringLiteral("-Pn"), QStringLiteral("-n"), QStringLiteral("-p22"),
                   QStringLiteral("--open"), QStringLiteral("-oG"), QStringLiteral("-"),
                   QStringLiteral("%1.1-%2").arg(prefix).arg(hostsPerPrefix)});
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw BenchFailure(
            QStringLiteral("nmap failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError())));
    round.seconds = double(clock.nsecsElapsed()) / 1e9;
    // Grepable output: "Host: 10.213.3.2 ()	Ports: 22/open/tcp//ssh///"
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Host: ") && line.contains("22/open/"))
            round.found.append(QString::fromLatin1(line.mid(6, line.indexOf(' ', 6) - 6)));
    }
    std::sort(round.found.begin(), round.found.end(),
              [](const QString &a, const QString &b) { return _ipOrder(a) < _ipOrder(b); });
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runBench()
{
    if (::geteuid() != 0)
        throw BenchFailure(QStringLiteral("needs root (network namespaces)"));
    const QString nmap = QStandardPaths::findExecutable(QStringLiteral("nmap"));
    if (nmap.isEmpty())
        throw BenchFailure(QStringLiteral("needs nmap (scripts/setup installs it)"));

    auto options = test::SimulatedController::healthyGateway();
    options.ownNetwork = true;
    test::SimulatedController controller(options);
    if (!controller.start())
        throw BenchFailure(QStringLiteral("the simulated controller did not start: ") + controller.lastError());
    const QString prefix = controller.networkPrefix();
    const QString thisSide = controller.testSideAddress();

    ControllerNamespace ns(prefix);
    ns.requireNoForwarding();
    ns.silenceTheOthers();
    requireSilence(ns, prefix + QStringLiteral(".3"));
    requireSilence(ns, prefix + QStringLiteral(".254"));

    InstallerController c;
    // The PC's interfaces are never listed: the scan sees this side's address only.
    ControllerScanner *scanner = InstallerControllerSeam(c).scanner();
    scanner->setInterfaceLister(test::wiredListing({QHostAddress(thisSide)}));
    const double attemptSeconds = double(scanner->timeout().count()) / 1000.0;
    const int workers = scanner->concurrency();
    const double boundSeconds = std::ceil(double(hostsPerPrefix) / workers) * attemptSeconds;

    // One round of each first, uncounted: the first use of the sockets, the host key and nmap's
    // own files costs what later rounds do not.
    applicationScan(c);
    nmapScan(nmap, prefix);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < rounds; ++i) {
        const ScanRound app = applicationScan(c);
        const ScanRound reference = nmapScan(nmap, prefix);
        if (!app.found.contains(controller.host()) || app.found != reference.found)
            throw BenchFailure(QStringLiteral("the scans disagree: application %1, nmap %2")
                                   .arg(app.found.join(u' '), reference.found.join(u' ')));
        std::fprintf(stderr, "round %d: application %.3f s, nmap %.3f s, found %s\n", i + 1, app.seconds,
                     reference.seconds, qPrintable(app.found.join(u' ')));
        ours.push_back(app.seconds);
        theirs.push_back(reference.seconds);
    }
    const double app = median(ours);
    const double reference = median(theirs);
    std::fprintf(stderr,
                 "%s.1-%d, %d silent: application median %.3f s, nmap median %.3f s, bound %.2f s (%d workers, %.1f s "
                 "per attempt)\n",
                 qPrintable(prefix), hostsPerPrefix, hostsPerPrefix - 2, app, reference, boundSeconds, workers,
                 attemptSeconds);
    std::printf("scan_silent_vs_design_bound: %.3f\n", app / boundSeconds);
    std::printf("scan_silent_vs_nmap: %.3f\n", app / reference);
    return 0;
}

} // namespace
} // namespace qelo

int main(int argc, char **argv)
{
    // The scan may reach loopback and the namespace network and nothing else.
    qelo::test::installNetworkGuard();
    QCoreApplication app(argc, argv);
    try {
        return qelo::runBench();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_scan: %s\n", error.what());
        return 1;
    }
}
