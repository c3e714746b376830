// The discovery flow of the installer controller over real sockets on loopback: every scan here
// walks 127.88.x prefixes handed in through the prefix source (a distinct x per test), or a
// listing that the test gives. The PC's real networks are never scanned.

#include "core/address_rules.h"
#include "core/errors.h"
#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"

#include "fixtures/controller/simulated_controller.h"
#include "support/async_test.h"
#include "support/loopback_peers.h"
#include "support/prefixes.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::fixedPrefixes;
using test::givePrefixes;
using test::Listener;
using test::SilentAddress;
using test::spinFor;
using test::spinUntil;

// What a screen would see at one notification.
struct Seen {
    bool scanning;
    bool finished;
    int checked;
    int total;
    QStringList ips;
};

struct Recorder {
    explicit Recorder(InstallerController &c)
    {
        InstallerControllerSeam(c).addListener([this, &c] {
            QStringList ips;
            for (const auto &candidate : c.candidates()->rows())
                ips << candidate.ip;
            seen.push_back({c.scanning(), c.scanFinished(), c.scanChecked(), c.scanTotal(), ips});
        });
    }
    std::vector<Seen> seen;
};

// A controller whose scans walk the given loopback prefixes, on two stand-in ports held on the
// first prefix's .0 (never probed).
class LoopbackNetwork {
public:
    explicit LoopbackNetwork(QStringList prefixes, InstallerSettings settings = {})
        : controller(std::move(settings))
        , m_ssh(prefixes.first() + QStringLiteral(".0"), 0)
        , m_gateway(prefixes.first() + QStringLiteral(".0"), 0)
    {
        InstallerControllerSeam(controller).scanner()->setPortsForTesting(m_ssh.port(), m_gateway.port());
        InstallerControllerSeam(controller).scanner()->setPrefixSource([prefixes] { return givePrefixes(prefixes); });
    }
    bool ready() const { return m_ssh.listening() && m_gateway.listening(); }
    std::unique_ptr<Listener> answer(const QString &ip) { return std::make_unique<Listener>(ip, m_ssh.port()); }
    std::unique_ptr<SilentAddress> silence(const QString &ip)
    {
        return std::make_unique<SilentAddress>(ip, m_ssh.port());
    }

    InstallerController controller;

private:
    Listener m_ssh;
    Listener m_gateway;
};

TEST(DiscoveryFlow, ListIsSortedByAddressAndTheSameObject)
{
    // Prefixes are walked in text order, so .10 networks report before .9 ones: the list must
    // still come out in numeric order.
    LoopbackNetwork net({QStringLiteral("127.88.10"), QStringLiteral("127.88.9")});
    ASSERT_TRUE(net.ready());
    std::vector<std::unique_ptr<Listener>> hosts;
    for (const char *ip : {"127.88.10.10", "127.88.10.9", "127.88.9.200", "127.88.9.3"})
        hosts.push_back(net.answer(QString::fromUtf8(ip)));
    CandidateList *const list = net.controller.candidates();
    Recorder recorder(net.controller);

    await(net.controller.startScan());

    EXPECT_EQ(net.controller.candidates(), list);
    QStringList ips;
    for (const auto &candidate : list->rows())
        ips << candidate.ip;
    EXPECT_EQ(ips, (QStringList{"127.88.9.3", "127.88.9.200", "127.88.10.9", "127.88.10.10"}));
    EXPECT_FALSE(net.controller.scanning());
    EXPECT_TRUE(net.controller.scanFinished());
    EXPECT_EQ(net.controller.scanChecked(), 508);
    EXPECT_EQ(net.controller.scanTotal(), 508);
    for (const Seen &seen : recorder.seen) {
        QStringList sorted = seen.ips;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString &a, const QString &b) { return _ipOrder(a) < _ipOrder(b); });
        EXPECT_EQ(seen.ips, sorted);
    }
}

// Rows a person can tell apart: the home's own name server (one in the found controller's /24)
// is asked for each found controller's name, and only it; the name a check reads from the
// controller itself wins, also in a later scan's list.
TEST(DiscoveryFlow, FoundControllersAreNamedByTheHomesNameServerOnly)
{
    struct Asked {
        QString address;
        QHostAddress server;
    };
    auto asked = std::make_shared<QList<Asked>>();
    auto servers = std::make_shared<QList<QHostAddress>>(
        QList<QHostAddress>{QHostAddress(QStringLiteral("8.8.8.8")), QHostAddress(QStringLiteral("127.88.20.1"))});
    InstallerSettings settings;
    settings.nameServers = [servers] {
        return *servers;
    };
    settings.nameOfAddress = [asked](QString address, QHostAddress server) -> QCoro::Task<std::optional<QString>> {
        asked->append({address, server});
        co_await QCoro::sleepFor(10ms);
        if (address.endsWith(QStringLiteral(".7")))
            co_return QStringLiteral("wb-4F2A9C11");
        co_return std::nullopt;
    };
    LoopbackNetwork net({QStringLiteral("127.88.20"), QStringLiteral("127.88.21")}, settings);
    ASSERT_TRUE(net.ready());
    std::vector<std::unique_ptr<Listener>> hosts;
    for (const char *ip : {"127.88.20.7", "127.88.20.9", "127.88.21.7"})
        hosts.push_back(net.answer(QString::fromUtf8(ip)));
    const auto nameOf = [&](const QString &ip) {
        for (const ControllerCandidate &candidate : net.controller.candidates()->rows())
            if (candidate.ip == ip)
                return candidate.name;
        return QStringLiteral("(no row)");
    };

    await(net.controller.startScan());
    ASSERT_TRUE(spinUntil([&] { return asked->size() == 2 && !nameOf(QStringLiteral("127.88.20.7")).isEmpty(); }, 5s));
    spinFor(100ms);
    // Only the server beside them, and only about them; the other network's controller is asked
    // of nobody, and the public server never.
    ASSERT_EQ(asked->size(), 2);
    for (const Asked &a : *asked) {
        EXPECT_EQ(a.server, QHostAddress(QStringLiteral("127.88.20.1")));
        EXPECT_TRUE(a.address == QStringLiteral("127.88.20.7") || a.address == QStringLiteral("127.88.20.9"));
    }
    EXPECT_EQ(nameOf(QStringLiteral("127.88.20.7")), QStringLiteral("wb-4F2A9C11"));
    EXPECT_EQ(nameOf(QStringLiteral("127.88.20.9")), QString());
    EXPECT_EQ(nameOf(QStringLiteral("127.88.21.7")), QString());

    // A check read what the controller calls itself: its row says that, now and after the next
    // scan, whatever the name server says.
    ControllerInfo facts;
    facts.ip = QStringLiteral("127.88.20.7");
    facts.hostname = QStringLiteral("wb-OWNNAME1");
    net.controller.candidates()->showFacts(facts.ip, false, facts.hostname);
    EXPECT_EQ(nameOf(QStringLiteral("127.88.20.7")), QStringLiteral("wb-OWNNAME1"));
    await(net.controller.startScan());
    EXPECT_EQ(nameOf(QStringLiteral("127.88.20.7")), QStringLiteral("wb-OWNNAME1"));
    ASSERT_TRUE(spinUntil([&] { return asked->size() == 4; }, 5s));
    spinFor(100ms);
    EXPECT_EQ(nameOf(QStringLiteral("127.88.20.7")), QStringLiteral("wb-OWNNAME1"));

    // The PC asks no name server of the home: nobody is asked anything.
    servers->clear();
    await(net.controller.startScan());
    spinFor(100ms);
    EXPECT_EQ(asked->size(), 4);
}

TEST(DiscoveryFlow, NotifiesAtEverySixteenthProbeAtTheEndAndPerNewCandidateOnly)
{
    // The same prefix twice: every host is reported twice, and the second report must neither
    // add a row nor notify.
    LoopbackNetwork net({QStringLiteral("127.88.3"), QStringLiteral("127.88.3")});
    ASSERT_TRUE(net.ready());
    auto host = net.answer(QStringLiteral("127.88.3.7"));
    Recorder recorder(net.controller);

    await(net.controller.startScan());

    ASSERT_GE(recorder.seen.size(), 3u);
    const Seen &first = recorder.seen.front();
    EXPECT_TRUE(first.scanning);
    EXPECT_EQ(first.total, 0);
    EXPECT_TRUE(first.ips.isEmpty());

    std::vector<int> progressAt;
    int candidateNotifications = 0;
    for (size_t i = 1; i + 1 < recorder.seen.size(); ++i) {
        const Seen &before = recorder.seen[i - 1];
        const Seen &now = recorder.seen[i];
        if (now.ips != before.ips)
            ++candidateNotifications;
        else
            progressAt.push_back(now.checked);
    }
    std::vector<int> expected;
    for (int n = 0; n <= 496; n += 16)
        expected.push_back(n);
    expected.push_back(508);
    EXPECT_EQ(progressAt, expected);
    EXPECT_EQ(candidateNotifications, 1);
    EXPECT_EQ(net.controller.candidates()->size(), 1);

    const Seen &last = recorder.seen.back();
    EXPECT_FALSE(last.scanning);
    EXPECT_TRUE(last.finished);
}

TEST(DiscoveryFlow, StartingClearsTheListSelectionAndBannerAndIgnoresASecondStart)
{
    LoopbackNetwork net({QStringLiteral("127.88.4")});
    ASSERT_TRUE(net.ready());
    auto host = net.answer(QStringLiteral("127.88.4.20"));
    auto slow = net.silence(QStringLiteral("127.88.4.21"));
    ASSERT_TRUE(slow->ready());
    InstallerController &c = net.controller;
    InstallerControllerSeam seam(c);
    seam.setError(QStringLiteral("старое сообщение"));
    c.candidates()->append(ControllerCandidate{QStringLiteral("10.0.0.1"), false});
    c.setManualAddress(QStringLiteral("10.0.0.1"));
    seam.setSelected(ControllerCandidate{QStringLiteral("10.0.0.1"), false});

    Recorder recorder(c);
    auto outcome = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(c.startScan(), outcome);
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_TRUE(recorder.seen[0].ips.isEmpty());
    EXPECT_EQ(recorder.seen[0].checked, 0);
    EXPECT_FALSE(InstallerControllerSeam(c).selected().has_value());
    EXPECT_FALSE(c.error().has_value());
    EXPECT_EQ(c.manualAddress(), QStringLiteral("10.0.0.1"));

    // A second start while scanning does nothing at all.
    const size_t before = recorder.seen.size();
    await(c.startScan());
    EXPECT_EQ(recorder.seen.size(), before);
    EXPECT_TRUE(c.scanning());

    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(c.candidates()->size(), 1);
}

TEST(DiscoveryFlow, StopLeavesFinishingToTheLastWorkerAndKeepsWhatWasFound)
{
    LoopbackNetwork net({QStringLiteral("127.88.5")});
    ASSERT_TRUE(net.ready());
    InstallerController &c = net.controller;
    auto host = net.answer(QStringLiteral("127.88.5.1"));
    std::vector<std::unique_ptr<SilentAddress>> silent;
    for (int n = 2; n <= 6; ++n) {
        silent.push_back(net.silence(QStringLiteral("127.88.5.%1").arg(n)));
        ASSERT_TRUE(silent.back()->ready());
    }

    auto outcome = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(c.startScan(), outcome);
    ASSERT_TRUE(spinUntil([&] { return c.candidates()->size() == 1; }));
    c.stopScan();
    EXPECT_FALSE(c.scanning());
    EXPECT_FALSE(c.scanFinished()); // the silent addresses are still being tried
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_TRUE(c.scanFinished());
    EXPECT_FALSE(c.scanning());
    EXPECT_EQ(c.candidates()->size(), 1);
    EXPECT_LT(c.scanChecked(), 254);
}

TEST(DiscoveryFlow, ANewScanDuringStoppingOwnsTheListAlone)
{
    LoopbackNetwork net({QStringLiteral("127.88.6")});
    ASSERT_TRUE(net.ready());
    InstallerController &c = net.controller;
    // More silent addresses than one round of workers: the new scan needs two rounds of attempts,
    // so it outlasts the stopped scan's last round even on a busy machine.
    std::vector<std::unique_ptr<SilentAddress>> silent;
    for (int n = 1; n <= 70; ++n) {
        silent.push_back(net.silence(QStringLiteral("127.88.6.%1").arg(n)));
        ASSERT_TRUE(silent.back()->ready());
    }
    auto first = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(c.startScan(), first);
    ASSERT_TRUE(spinUntil([&] { return c.scanTotal() == 254; }));
    c.stopScan();

    // The old workers are still in their silent attempts; the new scan starts under them.
    auto second = std::make_shared<test::TaskOutcome<bool>>();
    test::collectVoid(c.startScan(), second);
    EXPECT_TRUE(c.scanning());
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_TRUE(c.scanning()) << "the stopped scan's end must not finish the new one";
    EXPECT_FALSE(c.scanFinished());
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_TRUE(c.scanFinished());
    EXPECT_EQ(c.scanChecked(), 254);
    EXPECT_EQ(c.scanTotal(), 254);
}

TEST(DiscoveryFlow, NoUsableAddressEndsAtOnceWithAnEmptyList)
{
    InstallerController c;
    InstallerControllerSeam(c).scanner()->setInterfaceLister(
        test::wiredListing({QHostAddress(QStringLiteral("127.0.0.1"))}));
    Recorder recorder(c);
    await(c.startScan());
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[1].checked, 0);
    EXPECT_EQ(recorder.seen[1].total, 0);
    EXPECT_TRUE(recorder.seen[1].scanning);
    EXPECT_TRUE(recorder.seen[2].finished);
    EXPECT_TRUE(c.candidates()->isEmpty());
    EXPECT_FALSE(c.error().has_value());
}

TEST(DiscoveryFlow, AFailedInterfaceListingEndsTheScanWithAMessage)
{
    InstallerController c;
    InstallerControllerSeam(c).scanner()->setInterfaceLister(
        []() -> QList<ControllerScanner::Interface> { throw QeloError(QStringLiteral("netlink: permission denied")); });
    await(c.startScan());
    EXPECT_FALSE(c.scanning());
    EXPECT_TRUE(c.scanFinished());
    EXPECT_EQ(c.scanTotal(), 0);
    ASSERT_TRUE(c.error().has_value());
    EXPECT_EQ(*c.error(),
              QStringLiteral("Не получилось узнать сети этого компьютера (netlink: permission denied). "
                             "Введи адрес контроллера вручную."));
}

// The real ports 22 and 8088 on a network of the fixture's own: the controller with a running
// gateway is found with its web port open, and the rest of its /24 stays silent.
TEST(DiscoveryFlow, FindsASimulatedControllerOnItsOwnNetwork)
{
    auto options = test::SimulatedController::healthyGateway();
    options.ownNetwork = true;
    test::SimulatedController controller(options);
    ASSERT_TRUE(controller.start()) << controller.lastError().toStdString();

    InstallerController c;
    const QString prefix = controller.networkPrefix();
    InstallerControllerSeam(c).scanner()->setPrefixSource([prefix] { return givePrefixes({prefix}); });
    await(c.startScan(), 60s);

    ASSERT_EQ(c.candidates()->size(), 1);
    EXPECT_EQ(c.candidates()->at(0).ip, controller.host());
    EXPECT_TRUE(c.candidates()->at(0).gatewayPortOpen);
    EXPECT_TRUE(c.scanFinished());
    EXPECT_EQ(c.scanChecked(), 254);
}

} // namespace
} // namespace qelo
