// The scanner against real sockets on loopback only: every scan here walks 127.77.x prefixes
// given through the prefix source, a distinct x per test so that parallel runs never meet.
// Which prefixes the interfaces give: controller_scanner_prefixes_test.cpp.

#include "core/controller_scanner.h"
#include "core/errors.h"

#include "support/async_test.h"
#include "support/loopback_peers.h"
#include "support/prefixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::fixedPrefixes;
using test::givePrefixes;
using test::Listener;
using test::SilentAddress;
using test::spinUntil;

// ---------------------------------------------------------------------------------------------
// Loopback peers

// Two free ports for one test's stand-ins of the SSH and gateway ports, held by listeners on the
// prefix's .0 address, which a scan never probes.
class TestPorts {
public:
    explicit TestPorts(const QString &prefix)
        : m_ssh(prefix + QStringLiteral(".0"), 0)
        , m_gateway(prefix + QStringLiteral(".0"), 0)
    {
    }
    bool ready() const { return m_ssh.listening() && m_gateway.listening(); }
    quint16 ssh() const { return m_ssh.port(); }
    quint16 gateway() const { return m_gateway.port(); }
    const Listener &sshHolder() const { return m_ssh; }
    const Listener &gatewayHolder() const { return m_gateway; }

private:
    Listener m_ssh;
    Listener m_gateway;
};

// A /24 on loopback where .1 answers, .2 to .4 stay silent (their attempts stay in flight until
// the attempt limit) and .5 would answer if a scan ever took it.
struct OneAnswerThenSilence {
    explicit OneAnswerThenSilence(const QString &prefix)
        : ports(prefix)
        , answering(prefix + QStringLiteral(".1"), ports.ssh())
        , untouched(prefix + QStringLiteral(".5"), ports.ssh())
    {
        for (int n = 2; n <= 4; ++n)
            silent.push_back(std::make_unique<SilentAddress>(prefix + QStringLiteral(".%1").arg(n), ports.ssh()));
    }
    bool ready() const
    {
        return ports.ready() && answering.listening() && untouched.listening()
            && std::all_of(silent.cbegin(), silent.cend(), [](const auto &s) { return s->ready(); });
    }

    TestPorts ports;
    Listener answering;
    std::vector<std::unique_ptr<SilentAddress>> silent;
    Listener untouched;
};

// ---------------------------------------------------------------------------------------------
// Prefix sources and listers

// Holds a coroutine until the test opens it.
struct Gate {
    bool opened = false;
    std::coroutine_handle<> waiting;

    void open()
    {
        opened = true;
        if (const std::coroutine_handle<> handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

// A named object with a constructor: GCC 12 destroys a brace-initialised aggregate temporary
// inside co_await twice.
class GateAwaiter {
public:
    explicit GateAwaiter(std::shared_ptr<Gate> gate)
        : m_gate(std::move(gate))
    {
    }
    bool await_ready() const noexcept { return m_gate->opened; }
    void await_suspend(std::coroutine_handle<> handle) { m_gate->waiting = handle; }
    void await_resume() const noexcept { }

private:
    std::shared_ptr<Gate> m_gate;
};

QCoro::Task<QStringList> givePrefixesWhenOpened(QStringList prefixes, std::shared_ptr<Gate> gate)
{
    GateAwaiter opened(std::move(gate));
    co_await opened;
    co_return prefixes;
}

// The scanner's own prefixes, with a guard: a fault in the prefix rules must fail the test rather
// than send a single packet to a real network.
QCoro::Task<QStringList> loopbackOnlyLocalPrefixes(ControllerScanner *scanner)
{
    QStringList prefixes = co_await scanner->localPrefixes();
    for (const QString &prefix : prefixes) {
        if (!prefix.startsWith(QLatin1String("127.")))
            ADD_FAILURE() << "would scan a real network: " << prefix.toStdString();
    }
    prefixes.removeIf([](const QString &prefix) { return !prefix.startsWith(QLatin1String("127.")); });
    co_return prefixes;
}

// ---------------------------------------------------------------------------------------------
// What a scan reported

struct ScanRecord {
    QStringList events; // "candidate <ip> <gateway?>" and "progress <probed>/<total>", in order
    std::vector<std::pair<int, int>> progress;
    std::map<QString, bool> candidates; // ip → gatewayPortOpen
    int candidateReports = 0;
    std::shared_ptr<test::TaskOutcome<bool>> outcome = std::make_shared<test::TaskOutcome<bool>>();
    std::function<void(const ControllerCandidate &)> onCandidateHook;
    std::function<void(int, int)> onProgressHook;

    ControllerScanner::CandidateCallback candidateCallback()
    {
        return [this](const ControllerCandidate &candidate) {
            events << QStringLiteral("candidate %1 %2")
                          .arg(candidate.ip,
                               candidate.gatewayPortOpen ? QStringLiteral("gateway") : QStringLiteral("-"));
            candidates[candidate.ip] = candidate.gatewayPortOpen;
            ++candidateReports;
            if (onCandidateHook)
                onCandidateHook(candidate);
        };
    }
    ControllerScanner::ProgressCallback progressCallback()
    {
        return [this](int probed, int total) {
            events << QStringLiteral("progress %1/%2").arg(probed).arg(total);
            progress.emplace_back(probed, total);
            if (onProgressHook)
                onProgressHook(probed, total);
        };
    }
    void start(ControllerScanner &scanner)
    {
        test::collectVoid(scanner.scan(candidateCallback(), progressCallback()), outcome);
    }
    // Waits for the scan's end; false when the watchdog expired.
    bool finish()
    {
        return spinUntil([this] { return outcome->done; });
    }
    int lastProbed() const { return progress.empty() ? -1 : progress.back().first; }
};

std::vector<std::pair<int, int>> countUp(int last, int total)
{
    std::vector<std::pair<int, int>> reports;
    for (int probed = 0; probed <= last; ++probed)
        reports.emplace_back(probed, total);
    return reports;
}

// Each candidate comes right before the progress report of its own address.
void expectEachCandidateBeforeItsProgress(const QStringList &events)
{
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].startsWith(QLatin1String("candidate"))) {
            EXPECT_TRUE(i + 1 < events.size() && events[i + 1].startsWith(QLatin1String("progress")))
                << "no progress report right after " << events[i].toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(ControllerScannerTest, StartsWithTheFixedSettings)
{
    ControllerScanner scanner;
    EXPECT_EQ(scanner.timeout(), 700ms);
    EXPECT_EQ(scanner.concurrency(), 64);
    EXPECT_EQ(scanner.sshPort(), 22);
    EXPECT_EQ(scanner.gatewayPort(), 8088);
    EXPECT_FALSE(scanner.cancelled());
}

// ---------------------------------------------------------------------------------------------
// Scans without any usable network

TEST(ControllerScannerTest, NoUsableAddressGivesTheSingleReportZeroOfZero)
{
    ControllerScanner scanner;
    scanner.setInterfaceLister(
        test::wiredListing({QHostAddress(QStringLiteral("192.168.42.1")), QHostAddress(QStringLiteral("169.254.10.20")),
                            QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("fe80::1"))}));
    scanner.setPrefixSource([&scanner] { return loopbackOnlyLocalPrefixes(&scanner); });
    ScanRecord record;
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    EXPECT_FALSE(record.outcome->error);
    EXPECT_EQ(record.progress, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_TRUE(record.candidates.empty());
}

TEST(ControllerScannerTest, FailingListingFailsTheScanBeforeAnyReport)
{
    // The default prefix source, fed by a lister that fails: nothing can be scanned.
    ControllerScanner scanner;
    scanner.setInterfaceLister([]() -> QList<ControllerScanner::Interface> {
        throw QeloError(QStringLiteral("interfaces: permission denied"));
    });
    ScanRecord record;
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    ASSERT_TRUE(record.outcome->error);
    EXPECT_EQ(errorText(record.outcome->error), QStringLiteral("interfaces: permission denied"));
    EXPECT_TRUE(record.events.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// One connection attempt

enum class Peer { listening, refusing, silent, noAddress };

struct AttemptCase {
    const char *name;
    Peer peer;
    std::chrono::milliseconds limit;
    bool open;
};

void PrintTo(const AttemptCase &c, std::ostream *out)
{
    *out << c.name;
}

class IsOpenTest : public ::testing::TestWithParam<AttemptCase> { };

TEST_P(IsOpenTest, AnswersWhetherTheConnectionWasEstablished)
{
    const AttemptCase &c = GetParam();
    const QString prefix = QStringLiteral("127.77.2");
    TestPorts ports(prefix);
    ASSERT_TRUE(ports.ready());
    std::unique_ptr<Listener> listener;
    std::unique_ptr<SilentAddress> silent;
    QString ip = prefix + QStringLiteral(".%1").arg(int(c.peer) + 1);
    if (c.peer == Peer::listening) {
        listener = std::make_unique<Listener>(ip, ports.ssh());
        ASSERT_TRUE(listener->listening());
    } else if (c.peer == Peer::silent) {
        silent = std::make_unique<SilentAddress>(ip, ports.ssh());
        ASSERT_TRUE(silent->ready());
    } else if (c.peer == Peer::noAddress) {
        ip = QStringLiteral("not-an-address");
    }

    ControllerScanner scanner;
    // A refused attempt must end at once: with a limit of an hour, waiting for it would trip
    // the watchdog.
    scanner.setTimeout(c.limit);
    EXPECT_EQ(await(scanner._isOpen(ip, ports.ssh()), 30s), c.open);

    if (listener) {
        // The attempt is closed straight away and sends nothing.
        ASSERT_TRUE(spinUntil([&] { return listener->closed() == 1; }, 10s));
        EXPECT_EQ(listener->accepted(), 1);
        EXPECT_TRUE(listener->received().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, IsOpenTest,
                         ::testing::Values(AttemptCase{"Listening", Peer::listening, 1h, true},
                                           AttemptCase{"RefusingEndsAtOnce", Peer::refusing, 1h, false},
                                           AttemptCase{"SilentEndsAtTheLimit", Peer::silent, 200ms, false},
                                           AttemptCase{"NoAddress", Peer::noAddress, 1h, false}),
                         [](const ::testing::TestParamInfo<AttemptCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Whole scans

TEST(ControllerScannerTest, FullScanReportsSshHostsWithTheirGatewayPort)
{
    const QString prefix = QStringLiteral("127.77.3");
    TestPorts ports(prefix);
    ASSERT_TRUE(ports.ready());
    Listener bothSsh(prefix + ".5", ports.ssh()), bothGateway(prefix + ".5", ports.gateway());
    Listener sshOnly(prefix + ".6", ports.ssh());
    Listener gatewayOnly(prefix + ".7", ports.gateway());
    Listener lastSsh(prefix + ".254", ports.ssh());
    Listener broadcastSsh(prefix + ".255", ports.ssh());
    for (const Listener *l : {&bothSsh, &bothGateway, &sshOnly, &gatewayOnly, &lastSsh, &broadcastSsh})
        ASSERT_TRUE(l->listening());

    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setPrefixSource(fixedPrefixes({prefix}));
    // Every other address refuses; a refusal that waited for the limit would trip the watchdog.
    scanner.setTimeout(1h);
    test::LoopStallMeter stalls;
    ScanRecord record;
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    EXPECT_FALSE(record.outcome->error);

    EXPECT_EQ(record.progress, countUp(254, 254)); // (0, 254) first, one report per address, (254, 254) last
    const std::map<QString, bool> expected{{prefix + ".5", true}, {prefix + ".6", false}, {prefix + ".254", false}};
    EXPECT_EQ(record.candidates, expected);
    EXPECT_EQ(record.candidateReports, 3);
    expectEachCandidateBeforeItsProgress(record.events);
    EXPECT_EQ(bothSsh.accepted(), 1);
    EXPECT_EQ(bothGateway.accepted(), 1);
    EXPECT_EQ(gatewayOnly.accepted(), 0) << "port 8088 is tried only after port 22 answered";
    EXPECT_EQ(broadcastSsh.accepted(), 0);
    EXPECT_EQ(ports.sshHolder().accepted(), 0) << ".0 is never probed";
    EXPECT_TRUE(bothSsh.received().isEmpty());
    EXPECT_TRUE(bothGateway.received().isEmpty());
    EXPECT_LT(stalls.longestGapMs(), 250) << "the event loop was blocked";
}

TEST(ControllerScannerTest, WalksPrefixesInTheGivenOrderFromOneTo254)
{
    const QString first = QStringLiteral("127.77.5"), second = QStringLiteral("127.77.4");
    TestPorts ports(first);
    ASSERT_TRUE(ports.ready());
    Listener lastOfFirst(first + ".254", ports.ssh());
    Listener firstOfSecond(second + ".1", ports.ssh());
    ASSERT_TRUE(lastOfFirst.listening() && firstOfSecond.listening());

    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setPrefixSource(fixedPrefixes({first, second}));
    scanner.setConcurrency(1);
    ScanRecord record;
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    EXPECT_FALSE(record.outcome->error);
    EXPECT_EQ(record.progress, countUp(508, 508));
    const QStringList candidates = record.events.filter(QStringLiteral("candidate"));
    EXPECT_EQ(candidates, (QStringList{"candidate 127.77.5.254 -", "candidate 127.77.4.1 -"}));
}

// ---------------------------------------------------------------------------------------------
// Cancelling

class CancelInFlightTest : public ::testing::TestWithParam<int> { };

TEST_P(CancelInFlightTest, InFlightAddressesFinishAndNoOtherIsTaken)
{
    const int workers = GetParam();
    const QString prefix = QStringLiteral("127.77.%1").arg(workers == 4 ? 6 : 7);
    TestPorts ports(prefix);
    ASSERT_TRUE(ports.ready());
    // The first addresses stay silent, so that every worker is inside an attempt when the first
    // report after the start comes; the next ones would answer if they were ever taken.
    std::vector<std::unique_ptr<SilentAddress>> silent;
    for (int n = 1; n <= workers; ++n) {
        silent.push_back(std::make_unique<SilentAddress>(prefix + QStringLiteral(".%1").arg(n), ports.ssh()));
        ASSERT_TRUE(silent.back()->ready());
    }
    Listener nextSsh(prefix + QStringLiteral(".%1").arg(workers + 1), ports.ssh());
    Listener laterSsh(prefix + QStringLiteral(".%1").arg(workers + 2), ports.ssh());
    ASSERT_TRUE(nextSsh.listening() && laterSsh.listening());

    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setPrefixSource(fixedPrefixes({prefix}));
    scanner.setConcurrency(workers);
    scanner.setTimeout(300ms);
    ScanRecord record;
    record.onProgressHook = [&scanner](int probed, int) {
        if (probed == 1)
            scanner.cancel();
    };
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    EXPECT_FALSE(record.outcome->error);
    EXPECT_TRUE(scanner.cancelled());
    EXPECT_EQ(record.progress, countUp(workers, 254));
    EXPECT_TRUE(record.candidates.empty());
    EXPECT_EQ(nextSsh.accepted() + laterSsh.accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, CancelInFlightTest, ::testing::Values(4, 64));

TEST(ControllerScannerTest, CancelWhileListingStillGivesTheFirstReportAndProbesNothing)
{
    const QString prefix = QStringLiteral("127.77.8");
    TestPorts ports(prefix);
    ASSERT_TRUE(ports.ready());
    Listener firstSsh(prefix + ".1", ports.ssh());
    ASSERT_TRUE(firstSsh.listening());

    auto gate = std::make_shared<Gate>();
    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setPrefixSource([gate, prefix] { return givePrefixesWhenOpened({prefix}, gate); });
    ScanRecord record;
    record.start(scanner);
    EXPECT_TRUE(record.events.isEmpty());
    scanner.cancel();
    gate->open();
    ASSERT_TRUE(record.finish());
    EXPECT_FALSE(record.outcome->error);
    EXPECT_EQ(record.progress, (std::vector<std::pair<int, int>>{{0, 254}}));
    EXPECT_EQ(firstSsh.accepted(), 0);
}

// Guards against the restart race: with one stop flag per scanner, the new scan would clear it
// under the stopped scan's workers, and they would go on through their old queue.
TEST(ControllerScannerTest, ScanStartedRightAfterACancelIsNotFedByTheStoppedOne)
{
    const QString old = QStringLiteral("127.77.9"), fresh = QStringLiteral("127.77.10");
    TestPorts ports(old);
    ASSERT_TRUE(ports.ready());
    std::vector<std::unique_ptr<SilentAddress>> silent;
    for (int n = 1; n <= 4; ++n) {
        silent.push_back(std::make_unique<SilentAddress>(old + QStringLiteral(".%1").arg(n), ports.ssh()));
        ASSERT_TRUE(silent.back()->ready());
    }
    Listener oldSsh(old + ".5", ports.ssh()), oldLaterSsh(old + ".100", ports.ssh());
    Listener freshSsh(fresh + ".9", ports.ssh());
    ASSERT_TRUE(oldSsh.listening() && oldLaterSsh.listening() && freshSsh.listening());

    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setConcurrency(4);
    scanner.setTimeout(300ms);
    scanner.setPrefixSource(fixedPrefixes({old}));
    ScanRecord first;
    first.start(scanner); // its four workers are now inside their attempts on the silent addresses
    scanner.cancel();
    scanner.setPrefixSource(fixedPrefixes({fresh}));
    ScanRecord second;
    second.start(scanner);
    EXPECT_FALSE(scanner.cancelled());
    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(second.finish());

    EXPECT_EQ(first.progress, countUp(4, 254));
    EXPECT_TRUE(first.candidates.empty());
    EXPECT_EQ(oldSsh.accepted() + oldLaterSsh.accepted(), 0);
    EXPECT_EQ(second.progress, countUp(254, 254));
    EXPECT_EQ(second.candidates, (std::map<QString, bool>{{fresh + ".9", false}}));
}

// ---------------------------------------------------------------------------------------------
// The scanner destroyed while its scan runs

enum class Moment { whileListing, whileAttemptsAreInFlight, insideCandidateReport, insideProgressReport };

struct DestroyCase {
    const char *name;
    Moment moment;
    int reportsBefore; // what reached the callbacks before the scanner went
};

void PrintTo(const DestroyCase &c, std::ostream *out)
{
    *out << c.name;
}

class DestroyMidScanTest : public ::testing::TestWithParam<DestroyCase> { };

TEST_P(DestroyMidScanTest, NoReportAfterwardsAndEveryAttemptEnds)
{
    const DestroyCase &c = GetParam();
    const QString prefix = QStringLiteral("127.77.%1").arg(11 + int(c.moment));
    // .1 answers; .2 to .4 stay silent, so attempts are still in flight after the answer.
    OneAnswerThenSilence network(prefix);
    ASSERT_TRUE(network.ready());
    const TestPorts &ports = network.ports;
    const Listener &untouched = network.untouched;

    auto scanner = std::make_unique<ControllerScanner>();
    auto gate = std::make_shared<Gate>();
    scanner->setPortsForTesting(ports.ssh(), ports.gateway());
    scanner->setConcurrency(4);
    scanner->setTimeout(300ms);
    if (c.moment == Moment::whileListing)
        scanner->setPrefixSource([gate, prefix] { return givePrefixesWhenOpened({prefix}, gate); });
    else
        scanner->setPrefixSource(fixedPrefixes({prefix}));

    ScanRecord record;
    bool destroyed = false;
    int reportsAfter = 0;
    int reportsBefore = 0;
    auto count = [&] {
        ++(destroyed ? reportsAfter : reportsBefore);
    };
    record.onCandidateHook = [&](const ControllerCandidate &) {
        count();
        if (c.moment == Moment::insideCandidateReport && !destroyed) {
            destroyed = true;
            scanner.reset();
        }
    };
    record.onProgressHook = [&](int probed, int) {
        count();
        if (c.moment == Moment::insideProgressReport && probed == 1 && !destroyed) {
            destroyed = true;
            scanner.reset();
        }
    };
    record.start(*scanner);
    if (c.moment == Moment::whileListing || c.moment == Moment::whileAttemptsAreInFlight) {
        destroyed = true;
        scanner.reset();
        gate->open();
    }
    // The scan itself still comes to its end: every worker and attempt finished.
    ASSERT_TRUE(record.finish());
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(record.outcome->error);
    EXPECT_EQ(reportsBefore, c.reportsBefore);
    EXPECT_EQ(reportsAfter, 0);
    EXPECT_EQ(untouched.accepted(), 0) << "an address was taken after the scanner was gone";
}

INSTANTIATE_TEST_SUITE_P(Moments, DestroyMidScanTest,
                         ::testing::Values(DestroyCase{"WhileListing", Moment::whileListing, 0},
                                           DestroyCase{"WhileAttemptsAreInFlight", Moment::whileAttemptsAreInFlight, 1},
                                           DestroyCase{"InsideCandidateReport", Moment::insideCandidateReport, 2},
                                           DestroyCase{"InsideProgressReport", Moment::insideProgressReport, 3}),
                         [](const ::testing::TestParamInfo<DestroyCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A failing callback

TEST(ControllerScannerTest, FailingCallbackStopsTheScanWhichFailsWithItsErrorAtTheEnd)
{
    const QString prefix = QStringLiteral("127.77.15");
    // .1 answers and its report fails while .2 to .4 are still being probed.
    OneAnswerThenSilence network(prefix);
    ASSERT_TRUE(network.ready());
    const TestPorts &ports = network.ports;
    const Listener &untouched = network.untouched;

    ControllerScanner scanner;
    scanner.setPortsForTesting(ports.ssh(), ports.gateway());
    scanner.setPrefixSource(fixedPrefixes({prefix}));
    scanner.setConcurrency(4);
    scanner.setTimeout(300ms);
    ScanRecord record;
    record.onCandidateHook = [](const ControllerCandidate &) {
        throw QeloError(QStringLiteral("list is gone"));
    };
    record.start(scanner);
    ASSERT_TRUE(record.finish());
    ASSERT_TRUE(record.outcome->error);
    EXPECT_EQ(errorText(record.outcome->error), QStringLiteral("list is gone"));
    // The scan failed only once the busy workers had finished their addresses; none took another.
    EXPECT_EQ(record.progress, countUp(4, 254));
    EXPECT_EQ(untouched.accepted(), 0);
}

} // namespace
} // namespace qelo
