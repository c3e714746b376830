// Which networks a scan would walk: the prefixes of the PC's interfaces, by the interfaces' kinds
// and the addresses' ranges. Nothing here sends a packet: localPrefixes() only lists. The
// platform's own listing is read over the interfaces of this test's wall (its own network
// namespace), to which the last test adds interfaces of the kinds a PC has.

#include "core/controller_scanner.h"

#include "support/async_test.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <unistd.h>

namespace qelo {
namespace {

using test::await;
using Interface = ControllerScanner::Interface;
using Flags = QNetworkInterface::InterfaceFlags;

// ---------------------------------------------------------------------------------------------
// Listed interfaces, with the type and flags Qt 6.4 gives each kind on Linux (Windows where said)

constexpr auto up = QNetworkInterface::IsUp;
constexpr auto running = QNetworkInterface::IsRunning;
constexpr auto broadcast = QNetworkInterface::CanBroadcast;
constexpr auto multicast = QNetworkInterface::CanMulticast;
constexpr auto pointToPoint = QNetworkInterface::IsPointToPoint;

Interface listed(const char *name, QNetworkInterface::InterfaceType type, Flags flags, const QStringList &addresses)
{
    Interface entry;
    entry.name = QString::fromLatin1(name);
    entry.type = type;
    entry.flags = flags;
    for (const QString &text : addresses)
        entry.addresses.append(QHostAddress(text));
    return entry;
}

Interface ethernet(const QStringList &addresses)
{
    return listed("eth0", QNetworkInterface::Ethernet, up | running | broadcast | multicast, addresses);
}
Interface wifi(const QStringList &addresses)
{
    return listed("wlan0", QNetworkInterface::Wifi, up | running | broadcast | multicast, addresses);
}
// Windows lists a Wi-Fi adapter as IEEE 802.11.
Interface windowsWifi(const QStringList &addresses)
{
    return listed("wireless_32768", QNetworkInterface::Ieee80211, up | running | broadcast | multicast, addresses);
}
// A tun device (OpenVPN, Tailscale and most user-space VPNs).
Interface tun(const QStringList &addresses, const char *name = "tun0")
{
    return listed(name, QNetworkInterface::Virtual, up | pointToPoint | multicast, addresses);
}
Interface wireGuard(const QStringList &addresses)
{
    return listed("wg0", QNetworkInterface::Virtual, up | running | pointToPoint, addresses);
}
Interface ppp(const QStringList &addresses)
{
    return listed("ppp0", QNetworkInterface::Ppp, up | running | pointToPoint | multicast, addresses);
}
// Qt has no name for GRE's hardware type.
Interface greTunnel(const QStringList &addresses)
{
    return listed("gre1", QNetworkInterface::Unknown, up | running | pointToPoint, addresses);
}
Interface ipipTunnel(const QStringList &addresses)
{
    return listed("ipip1", QNetworkInterface::Virtual, up | running | pointToPoint, addresses);
}
// A tunnel without a fixed remote end is not flagged point-to-point: its kind alone tells.
Interface tunnelWithoutRemoteEnd(const QStringList &addresses)
{
    return listed("gre0", QNetworkInterface::Unknown, up | running, addresses);
}
// Whatever its type says, a point-to-point link leads to one other host's network.
Interface pointToPointEthernet(const QStringList &addresses)
{
    return listed("eth1", QNetworkInterface::Ethernet, up | running | pointToPoint | multicast, addresses);
}
Interface loopback(const QStringList &addresses)
{
    return listed("lo", QNetworkInterface::Loopback, up | running | QNetworkInterface::IsLoopBack, addresses);
}

ControllerScanner::InterfaceLister listing(const QList<Interface> &interfaces)
{
    return [interfaces] {
        return interfaces;
    };
}

// ---------------------------------------------------------------------------------------------
// The rules, over listed interfaces

struct PrefixCase {
    const char *name;
    QList<Interface> interfaces;
    QStringList prefixes;
};

void PrintTo(const PrefixCase &c, std::ostream *out)
{
    *out << c.name;
}

class LocalPrefixesTest : public ::testing::TestWithParam<PrefixCase> { };

TEST_P(LocalPrefixesTest, FollowTheInterfaceAndAddressRules)
{
    ControllerScanner scanner;
    scanner.setInterfaceLister(listing(GetParam().interfaces));
    EXPECT_EQ(await(scanner.localPrefixes()), GetParam().prefixes);
}

const QStringList homeAddress{"192.168.1.20"};

INSTANTIATE_TEST_SUITE_P(
    Rules, LocalPrefixesTest,
    ::testing::Values(
        // The addresses' rules, on a wired interface
        PrefixCase{"TwoInterfacesOnOneNetworkGiveOnePrefix",
                   {ethernet({"192.168.0.17"}), wifi({"192.168.0.40"})},
                   {"192.168.0"}},
        PrefixCase{
            "UsbLinkLinkLocalAndLoopbackGiveNothing", {ethernet({"192.168.42.1", "169.254.10.20", "127.0.0.1"})}, {}},
        PrefixCase{"TextOrderNotNumericOrder",
                   {ethernet({"192.168.2.7", "192.168.10.5", "192.168.1.3"})},
                   {"192.168.1", "192.168.10", "192.168.2"}},
        PrefixCase{"TextOrderAcrossRanges", {ethernet({"172.16.5.4"}), wifi({"10.0.0.1"})}, {"10.0.0", "172.16.5"}},
        PrefixCase{"Ipv6AddressesAreSkipped", {ethernet({"::1", "fe80::1", "2001:db8::5", "10.1.2.3"})}, {"10.1.2"}},
        PrefixCase{"Ipv4MappedIpv6IsNoIpv4Network", {ethernet({"::ffff:192.168.5.5"})}, {}},
        PrefixCase{"AnyLoopbackAddressIsSkipped", {ethernet({"127.5.6.7"})}, {}},
        PrefixCase{"OnlyTheExactUsbLinkNetworkIsSkipped",
                   {ethernet({"192.168.142.1", "192.168.4.2", "192.168.42.200"})},
                   {"192.168.142", "192.168.4"}},
        PrefixCase{"NoInterfacesGiveNothing", {}, {}},
        PrefixCase{"AnInterfaceWithoutAddressesGivesNothing", {ethernet({})}, {}},
        PrefixCase{"EveryPrivateRangeIsKept",
                   {ethernet({"10.255.1.2", "172.16.0.9", "172.31.200.1", "192.168.7.7"})},
                   {"10.255.1", "172.16.0", "172.31.200", "192.168.7"}},
        // 100.64/10: the provider's side of a carrier-grade NAT, and overlay VPNs' tunnel addresses.
        PrefixCase{"SharedAddressSpaceIsNeverSwept",
                   {ethernet({"100.64.0.1"}), wifi({"100.127.255.254"}), tun({"100.101.102.103"}, "tailscale0")},
                   {}},
        PrefixCase{"PublicAddressesAreSkippedEvenAtTheRangesEdges",
                   {ethernet({"203.0.113.7", "198.51.100.20", "11.0.0.1", "9.255.255.1", "172.15.255.1", "172.32.0.1",
                              "192.169.0.5", "192.167.255.1", "100.63.255.1", "100.128.0.1", "100.0.0.1"})},
                   {}},
        PrefixCase{"APublicAddressBesideAPrivateOne",
                   {ethernet({"203.0.113.7", "192.168.1.20", "198.51.100.20"})},
                   {"192.168.1"}},
        // The interfaces' kinds
        PrefixCase{"WiredAndWirelessNetworksAreSwept",
                   {ethernet(homeAddress), wifi({"10.0.5.3"}), windowsWifi({"172.20.1.5"})},
                   {"10.0.5", "172.20.1", "192.168.1"}},
        PrefixCase{"HomeAddressOnATunDeviceIsNotSwept", {tun(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnWireGuardIsNotSwept", {wireGuard(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnPppIsNotSwept", {ppp(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnAGreTunnelIsNotSwept", {greTunnel(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnAnIpipTunnelIsNotSwept", {ipipTunnel(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnATunnelWithoutRemoteEndIsNotSwept", {tunnelWithoutRemoteEnd(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnAnyPointToPointLinkIsNotSwept", {pointToPointEthernet(homeAddress)}, {}},
        PrefixCase{"HomeAddressOnTheLoopbackInterfaceIsNotSwept", {loopback(homeAddress)}, {}},
        PrefixCase{"OnlyTheHomeNetworkBesideVpnsAndADialUpLink",
                   {tun({"10.8.0.2"}), ethernet(homeAddress), wireGuard({"10.11.0.2"}), ppp({"172.16.3.3"}),
                    greTunnel({"10.12.0.2"})},
                   {"192.168.1"}},
        PrefixCase{
            "ATunnelOnTheHomePrefixLeavesItSwept", {ethernet(homeAddress), tun({"192.168.1.99"})}, {"192.168.1"}}),
    [](const ::testing::TestParamInfo<PrefixCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The platform's own listing

TEST(PlatformInterfaces, GiveOnlyUsableIpv4Prefixes)
{
    // Lists the interfaces of this test's wall without scanning them.
    ControllerScanner scanner;
    const QStringList prefixes = await(scanner.localPrefixes());
    for (const QString &prefix : prefixes) {
        SCOPED_TRACE(prefix.toStdString());
        EXPECT_EQ(prefix.split(u'.').size(), 3);
        EXPECT_FALSE(prefix.startsWith(QLatin1String("127.")));
        EXPECT_FALSE(prefix.startsWith(QLatin1String("169.254.")));
        EXPECT_NE(prefix, QStringLiteral("192.168.42"));
    }
    QStringList sorted = prefixes;
    sorted.sort();
    sorted.removeDuplicates();
    EXPECT_EQ(prefixes, sorted);
}

// True inside the wall that tests/support/isolated.sh made for this program: only there may a
// test add interfaces, to a network namespace that is its own.
bool behindOwnWall()
{
    const char *wall = std::getenv("QELO_WALL");
    char current[64] = {};
    return wall && ::geteuid() == 0 && ::readlink("/proc/self/ns/pid", current, sizeof current - 1) > 0
        && qstrcmp(wall, current) == 0;
}

struct IpResult {
    bool ok = false;
    QString errors;
};

IpResult ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    IpResult result;
    const bool finished = process.waitForFinished(10'000);
    result.errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    result.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok && result.errors.isEmpty())
        result.errors = QStringLiteral("ip: ") + process.errorString();
    if (!finished) {
        process.kill();
        process.waitForFinished(5'000);
        result.errors = QStringLiteral("ip did not finish");
    }
    return result;
}

// Links made in the wall's namespace, removed again when the test ends (the namespace goes with
// the wall anyway; the next test of this program must not see them).
class MadeLinks {
public:
    MadeLinks() = default;
    MadeLinks(const MadeLinks &) = delete;
    MadeLinks &operator=(const MadeLinks &) = delete;
    ~MadeLinks()
    {
        for (auto name = m_names.crbegin(); name != m_names.crend(); ++name)
            ip({QStringLiteral("link"), QStringLiteral("delete"), *name});
    }

    // Runs `ip` with the arguments that create the link `name`, then the further commands that
    // address it and bring it up; the first failure ends it, with ip's own words.
    IpResult make(const QString &name, const QStringList &create, const QList<QStringList> &then)
    {
        IpResult made = ip(create);
        if (!made.ok)
            return made;
        m_names.append(name);
        for (const QStringList &command : then) {
            IpResult step = ip(command);
            if (!step.ok) {
                step.errors = command.join(u' ') + QStringLiteral(": ") + step.errors;
                return step;
            }
        }
        return made;
    }

private:
    QStringList m_names;
};

QList<QStringList> addressedAndUp(const QString &name, const QStringList &address)
{
    return {QStringList{QStringLiteral("address"), QStringLiteral("add")} + address
                + QStringList{QStringLiteral("dev"), name},
            {QStringLiteral("link"), QStringLiteral("set"), name, QStringLiteral("up")}};
}

struct RealCase {
    const char *name;
    const char *kernelKind; // what the kernel must offer, named in the skip message
    QString link;
    QStringList create; // the `ip` arguments that make the link
    QStringList address; // as `ip address add` takes it
    std::optional<QString> prefix; // swept: its /24; never swept: none
    // How Qt lists the kind, where it was seen on a kernel that has it.
    std::optional<QNetworkInterface::InterfaceType> type;
    std::optional<bool> pointToPoint;
};

void PrintTo(const RealCase &c, std::ostream *out)
{
    *out << c.name;
}

class RealInterfacesTest : public ::testing::TestWithParam<RealCase> { };

QStringList args(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *word : words)
        list.append(QString::fromLatin1(word));
    return list;
}

// The home network is a veth with 192.168.77.5/24 (a dummy would do as well, where the kernel
// has dummies); beside it, one interface of the case's kind.
TEST_P(RealInterfacesTest, OnlyTheHomeNetworksAreSwept)
{
    const RealCase &c = GetParam();
    if (!behindOwnWall())
        GTEST_SKIP() << "runs only behind its own wall (tests/support/isolated.sh, as root): it adds interfaces";

    MadeLinks links;
    const IpResult home =
        links.make(QStringLiteral("qhome0"), args({"link", "add", "qhome0", "type", "veth", "peer", "name", "qhome1"}),
                   addressedAndUp(QStringLiteral("qhome0"), {QStringLiteral("192.168.77.5/24")}));
    ASSERT_TRUE(home.ok) << home.errors.toStdString();
    const IpResult made = links.make(c.link, c.create, addressedAndUp(c.link, c.address));
    // What ip says when the kernel lacks a link type, and (ip tuntap) when there is no /dev/net/tun.
    if (!made.ok
        && (made.errors.contains(QLatin1String("Unknown device type"))
            || made.errors.startsWith(QLatin1String("open: No such file"))))
        GTEST_SKIP() << "this kernel has no " << c.kernelKind << ": " << made.errors.toStdString();
    ASSERT_TRUE(made.ok) << made.errors.toStdString();

    const QList<Interface> platform = ControllerScanner::platformInterfaces();
    const auto listedAs = [&](const QString &name) {
        return std::find_if(platform.cbegin(), platform.cend(), [&](const Interface &i) { return i.name == name; });
    };
    const auto homeLink = listedAs(QStringLiteral("qhome0"));
    ASSERT_NE(homeLink, platform.cend());
    EXPECT_EQ(homeLink->type, QNetworkInterface::Ethernet);
    EXPECT_TRUE(homeLink->addresses.contains(QHostAddress(QStringLiteral("192.168.77.5"))));
    const auto caseLink = listedAs(c.link);
    ASSERT_NE(caseLink, platform.cend());
    if (c.type) {
        EXPECT_EQ(caseLink->type, *c.type);
    }
    if (c.pointToPoint) {
        EXPECT_EQ(caseLink->flags.testFlag(QNetworkInterface::IsPointToPoint), *c.pointToPoint);
    }

    QStringList expected{QStringLiteral("192.168.77")};
    if (c.prefix)
        expected.append(*c.prefix);
    expected.sort();
    ControllerScanner scanner; // the default listing: the wall's real interfaces
    EXPECT_EQ(await(scanner.localPrefixes()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RealInterfacesTest,
    ::testing::Values(
        RealCase{"VethBesideTheHome", "veth", "qlan0",
                 args({"link", "add", "qlan0", "type", "veth", "peer", "name", "qlan1"}), args({"192.168.76.5/24"}),
                 "192.168.76", QNetworkInterface::Ethernet, false},
        RealCase{"Bridge", "bridge", "qbr0", args({"link", "add", "qbr0", "type", "bridge"}), args({"192.168.79.5/24"}),
                 "192.168.79", QNetworkInterface::Ethernet, false},
        RealCase{"Dummy", "dummy interfaces", "qdum0", args({"link", "add", "qdum0", "type", "dummy"}),
                 args({"192.168.78.5/24"}), "192.168.78", std::nullopt, std::nullopt},
        RealCase{"TunWithAPeer", "tun devices", "qtun0", args({"tuntap", "add", "dev", "qtun0", "mode", "tun"}),
                 args({"10.8.0.2", "peer", "10.8.0.1"}), std::nullopt, QNetworkInterface::Virtual, true},
        RealCase{"TunWithAHomeLookingNetwork", "tun devices", "qtun1",
                 args({"tuntap", "add", "dev", "qtun1", "mode", "tun"}), args({"192.168.80.2/24"}), std::nullopt,
                 QNetworkInterface::Virtual, true},
        RealCase{"WireGuard", "WireGuard", "qwg0", args({"link", "add", "qwg0", "type", "wireguard"}),
                 args({"10.11.0.2/24"}), std::nullopt, std::nullopt, std::nullopt},
        RealCase{"GreWithARemoteEnd", "GRE tunnels", "qgre1",
                 args({"link", "add", "qgre1", "type", "gre", "local", "192.168.77.5", "remote", "192.168.77.9"}),
                 args({"10.12.0.2/24"}), std::nullopt, std::nullopt, std::nullopt},
        RealCase{"GreWithoutARemoteEnd", "GRE tunnels", "qgre2",
                 args({"link", "add", "qgre2", "type", "gre", "local", "192.168.77.5"}), args({"10.14.0.2/24"}),
                 std::nullopt, std::nullopt, std::nullopt},
        RealCase{"IpipWithARemoteEnd", "IPIP tunnels", "qipip1",
                 args({"link", "add", "qipip1", "type", "ipip", "local", "192.168.77.5", "remote", "192.168.77.10"}),
                 args({"10.13.0.2/24"}), std::nullopt, std::nullopt, std::nullopt},
        RealCase{"SharedAddressSpaceOnAVeth", "veth", "qcg0",
                 args({"link", "add", "qcg0", "type", "veth", "peer", "name", "qcg1"}), args({"100.64.1.2/24"}),
                 std::nullopt, QNetworkInterface::Ethernet, false},
        RealCase{"PublicAddressOnAVeth", "veth", "qpub0",
                 args({"link", "add", "qpub0", "type", "veth", "peer", "name", "qpub1"}), args({"203.0.113.5/24"}),
                 std::nullopt, QNetworkInterface::Ethernet, false}),
    [](const ::testing::TestParamInfo<RealCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace qelo
