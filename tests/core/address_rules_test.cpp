// How typed and received address texts are read: what counts as an address, and the order in
// which the candidate list sorts them.

#include "core/address_rules.h"
#include "core/name_lookup.h"
#include "core/platform_name_servers.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

TEST(AddressRules, AddressTest)
{
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.0.220", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"+1.0x10.0.1", true},
        {" 10 .0.0.1", true},
        {"192.168.0", false},
        {"192.168.0.256", false},
        {"192.168..1", false},
        {"controller", false},
        {"1.2.3.4.5", false},
        {"-1.0.0.1", false},
        {"1.2.3.", false},
        {"", false},
        {"1.2.3.0x100", false},
        {"１.2.3.4", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_looksLikeIPv4(QString::fromUtf8(c.text)), c.ok) << c.text;
}

// A controller's name is taken as typed; a mistyped address is never read as a name.
TEST(AddressRules, HostNameTest)
{
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"wb-4F2A9C11.local", true},
        {"wb-4f2a9c11", true},
        {"localhost", true},
        {"controller.home.arpa.", true},
        {"a", true},
        {"192.168.0", false},
        {"192.168.0.256", false},
        {"192.168..1", false},
        {"1.2.3.4.5", false},
        {"wb_4F2A.local", false},
        {"-wb.local", false},
        {"wb-.local", false},
        {"wb..local", false},
        {".local", false},
        {"wb 4F2A", false},
        {"контроллер.local", false},
        {"", false},
        {".", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_looksLikeHostName(QString::fromUtf8(c.text)), c.ok) << c.text;
    EXPECT_TRUE(_looksLikeHostName(QString(63, QLatin1Char('a')) + QStringLiteral(".local")));
    EXPECT_FALSE(_looksLikeHostName(QString(64, QLatin1Char('a')) + QStringLiteral(".local")));
}

// A found controller's name is asked of the home's own name server only: one in its /24, never
// a public resolver, a provider's, or a stub on loopback, which would carry the question out of
// the home.
TEST(AddressRules, HomeNameServerIsTheOneBesideTheController)
{
    const auto servers = [](std::initializer_list<const char *> list) {
        QList<QHostAddress> addresses;
        for (const char *text : list)
            addresses.append(QHostAddress(QString::fromUtf8(text)));
        return addresses;
    };
    struct Case {
        const char *name;
        const char *found;
        QList<QHostAddress> servers;
        const char *asked; // empty: none
    };
    const Case cases[] = {
        {"the router", "192.168.0.21", servers({"192.168.0.1"}), "192.168.0.1"},
        {"the home's, after a public one", "192.168.0.21", servers({"8.8.8.8", "192.168.0.254"}), "192.168.0.254"},
        {"public only", "192.168.0.21", servers({"8.8.8.8", "1.1.1.1"}), ""},
        {"another private network", "192.168.0.21", servers({"192.168.1.1", "10.0.0.1"}), ""},
        {"a local stub", "192.168.0.21", servers({"127.0.0.53"}), ""},
        {"IPv6 only", "192.168.0.21", servers({"fe80::1", "2001:db8::1"}), ""},
        {"none", "10.213.250.21", servers({}), ""},
        {"not an address", "wb-4F2A9C11", servers({"192.168.0.1"}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = _homeNameServerFor(QString::fromUtf8(c.found), c.servers);
        if (*c.asked == 0)
            EXPECT_FALSE(asked.has_value()) << asked->toString().toStdString();
        else
            EXPECT_EQ(asked, QHostAddress(QString::fromUtf8(c.asked)));
    }
}

TEST(AddressRules, HostPartOfANameServersAnswer)
{
    const struct {
        const char *answer;
        const char *name; // empty: none
    } cases[] = {
        {"wb-4F2A9C11.", "wb-4F2A9C11"},
        {"wb-4F2A9C11.home.lan.", "wb-4F2A9C11"},
        {"wb-4F2A9C11", "wb-4F2A9C11"},
        {"", ""},
        {".", ""},
        {"21.250.213.10.in-addr.arpa.", ""},
        {"bad name with blanks.", ""},
        {"\033[31mred.", ""},
    };
    for (const auto &c : cases) {
        const auto name = _hostPartOf(QString::fromUtf8(c.answer));
        if (*c.name == 0)
            EXPECT_FALSE(name.has_value()) << c.answer;
        else
            EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.answer;
    }
}

TEST(AddressRules, NameServersOfAResolverConfiguration)
{
    const QByteArray conf = "# written by NetworkManager\nsearch home.lan\nnameserver 192.168.0.1\n"
                            "  nameserver\t10.0.0.1   # the second\nnameserver 192.168.0.1\nnameserver fe80::1%eth0\n"
                            "nameserver not-an-address\nnameservers 1.1.1.1\noptions ndots:1\n";
    EXPECT_EQ(
        platform::_nameServersIn(conf),
        (QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.0.1")), QHostAddress(QStringLiteral("10.0.0.1")),
                             QHostAddress(QStringLiteral("fe80::1%eth0"))}));
    EXPECT_TRUE(platform::_nameServersIn(QByteArray()).isEmpty());
}

TEST(AddressRules, IpOrderTable)
{
    struct Case {
        const char *text;
        qint64 key;
    };
    const Case cases[] = {
        {"192.168.1.2", 3232235778},
        {"10.0.0.5", 167772165},
        {"0.0.0.0", 0},
        {"255.255.255.255", 4294967295},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"", 0},
        {"a.b.c.d", 0},
        {" 1 .0x10.+2.x", (1LL << 24) | (16 << 16) | (2 << 8)},
        {"1.256.0.0", (1LL << 24) | (256LL << 16)},
        {"0.0.0.-1", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_ipOrder(QString::fromUtf8(c.text)), c.key) << c.text;
}

} // namespace
} // namespace qelo
