#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/behind_wall.h"
#include "support/network_guard.h"
#include "support/private_home.h"

int main(int argc, char **argv)
{
    qelo::test::enterWall(argc, argv);
    // Keeps remembered host keys and any other per-user file away from the real profile.
    QStandardPaths::setTestModeEnabled(true);
    qelo::test::usePrivateHome();
    qelo::test::installNetworkGuard();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qelo-installer-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
