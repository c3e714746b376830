#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/behind_wall.h"
#include "support/network_guard.h"
#include "support/private_home.h"

// Entry of the tests that build windows: a QGuiApplication (offscreen, as CTest sets it).
int main(int argc, char **argv)
{
    qelo::test::enterWall(argc, argv);
    // Keeps remembered host keys and any other per-user file away from the real profile.
    QStandardPaths::setTestModeEnabled(true);
    qelo::test::usePrivateHome();
    qelo::test::installNetworkGuard();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
