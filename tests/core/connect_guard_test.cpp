// The last line of defence of the test programs: an address a test may not reach stops the
// program before a packet leaves, whichever of the core's doors it goes through. Outside a wall
// (a unit test run by a plain user) no address at all may be reached.

#include "core/connect_guard.h"
#include "core/controller_scanner.h"
#include "core/https_fetch.h"
#include "core/ssh_runner.h"

#include "support/async_test.h"
#include "support/network_guard.h"

#include <gtest/gtest.h>

#include <functional>

namespace qelo::test {
namespace {

TEST(ConnectGuard, OnlyTheWallsOwnAddressesAndNothingOutsideAWall)
{
    const struct {
        const char *host;
        bool behindAWall;
    } cases[] = {
        {"127.0.0.1", true},  {"127.79.3.5", true},         {"::1", true},
        {"localhost", true},  {"10.213.250.21", true},      {"10.214.0.1", false},
        {"10.0.0.1", false},  {"192.168.0.220", false},     {"172.16.0.1", false},
        {"192.0.2.1", false}, {"download.qelo.app", false}, {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(mayReach(QString::fromUtf8(c.host), true), c.behindAWall);
        EXPECT_FALSE(mayReach(QString::fromUtf8(c.host), false));
    }
}

// The guard this program runs under: behind a wall when it was started as root, none otherwise.
TEST(ConnectGuard, ThisProgramsGuardFollowsWhereItRuns)
{
    EXPECT_EQ(mayReach(QStringLiteral("127.0.0.1"), behindWall()), behindWall());
}

// Each door of the core that opens a connection asks the guard first; an address it refuses ends
// the program there and then.
TEST(ConnectGuardDeathTest, EveryDoorOfTheCoreStopsTheProgramAtARefusedAddress)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // TEST-NET-1: refused behind a wall and outside one alike, and never a real host.
    const QString refused = QStringLiteral("192.0.2.1");
    const struct {
        const char *door;
        std::function<void()> knock;
    } doors[] = {
        {"the SSH runner",
         [&] {
             SshRunner runner;
             await(runner.run(refused, 22, QStringLiteral("root"), QStringLiteral("x"), QStringLiteral("true\n")));
         }},
        {"the scanner",
         [&] {
             await(ControllerScanner()._isOpen(refused, 22));
         }},
        {"the HTTPS download",
         [&] {
             await(fetchOverHttps(QUrl(QStringLiteral("https://192.0.2.1/install.sh")), std::chrono::seconds(5), {},
                                  1024));
         }},
    };
    for (const auto &d : doors) {
        SCOPED_TRACE(d.door);
        EXPECT_DEATH(d.knock(), "Connection guard: 192\\.0\\.2\\.1 is not an address");
    }
}

} // namespace
} // namespace qelo::test
