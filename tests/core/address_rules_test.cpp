// How typed and received address texts are read: what counts as an address, and the order in
// which the candidate list sorts them.

#include "core/address_rules.h"
#include "core/name_lookup.h"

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
