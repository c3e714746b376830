#include "ui_harness.h"

namespace qelo::test {
namespace {

TEST(Shell, StartsOnDiscoveryWithoutBanner)
{
    UiHarness ui;
    EXPECT_EQ(ui.window()->title(), QStringLiteral("QELO Installer"));
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
    EXPECT_EQ(ui.text(QStringLiteral("headerTitle")), QStringLiteral("QELO Installer"));
}

} // namespace
} // namespace qelo::test
