// The road to the controller screen through the real window and the real check, against
// simulated controllers on loopback: a typed address, the factory password tried without
// asking, and a controller whose password was changed.

#include "fixtures/controller/simulated_controller.h"
#include "support/ui_harness.h"

#include <QTemporaryDir>

namespace qelo::test {
namespace {

class LookAtController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_keys.isValid());
        ui.seam().runner()->setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    }

    // What the user does on the list: the address typed, Enter pressed. The port box is on the
    // next screen; the test writes it through the controller's field, as that box does.
    void typeAddressOf(const SimulatedController &controller)
    {
        ui.controller().setProperty("port", QString::number(controller.port()));
        QQuickItem *address = ui.require(QStringLiteral("addressField"));
        ui.type(address, controller.host());
        ui.press(address, Qt::Key_Return);
    }

    QTemporaryDir m_keys;
    UiHarness ui;
};

TEST_F(LookAtController, FactoryPasswordLeadsStraightToTheFacts)
{
    SimulatedController controller(SimulatedController::healthyGateway());
    ASSERT_TRUE(controller.start()) << controller.lastError().toStdString();

    typeAddressOf(controller);
    // At once: the credentials screen in its busy form.
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
    EXPECT_FALSE(ui.enabled(QStringLiteral("checkButton")));

    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("controllerPage"), 60s));
    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("wb-7A2KX4C1"));
    EXPECT_EQ(ui.text(QStringLiteral("sectionSubtitle")), QStringLiteral("Wiren Board 7.4.1 · 127.0.0.1"));
    EXPECT_EQ(ui.text(QStringLiteral("gatewayState")), QStringLiteral("Работает"));
    EXPECT_TRUE(ui.text(QStringLiteral("gatewayVersion")).contains(QStringLiteral("1.4.2")))
        << ui.text(QStringLiteral("gatewayVersion")).toStdString();
    EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
}

TEST_F(LookAtController, ChangedPasswordIsAskedForQuietlyThenAccepted)
{
    SimulatedController controller(SimulatedController::changedPassword(QStringLiteral("Дом-2024")));
    ASSERT_TRUE(controller.start()) << controller.lastError().toStdString();

    typeAddressOf(controller);
    ASSERT_TRUE(spinUntil([&] { return ui.controller().needsPassword() && !ui.controller().busy(); }, 60s));
    ui.settle();
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("_ErrorBanner")));
    QQuickItem *password = ui.require(QStringLiteral("passwordField"));
    EXPECT_EQ(UiHarness::textOf(password), QString());

    ui.type(password, QStringLiteral("Дом-2024"));
    ui.press(password, Qt::Key_Return);
    ASSERT_TRUE(ui.waitUntilShown(QStringLiteral("controllerPage"), 60s));
    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("wb-7A2KX4C1"));
    EXPECT_FALSE(ui.controller().log().contains(QStringLiteral("Дом-2024")));
}

// A host that accepts the login but answers the probe with something else (a service console
// as root's shell): the marker message, and under it the engineering log, collapsed, with what
// the host printed.
TEST_F(LookAtController, AnAnswerWithoutTheMarkerShowsTheLogUnderTheMessage)
{
    SimulatedController controller(SimulatedController::foreignShell());
    ASSERT_TRUE(controller.start()) << controller.lastError().toStdString();

    typeAddressOf(controller);
    EXPECT_TRUE(ui.controller().busy());
    EXPECT_FALSE(ui.isShown(QStringLiteral("_EngineeringLog"))) << "a log while the check runs";
    ASSERT_TRUE(spinUntil([&] { return !ui.controller().busy(); }, 60s));
    ui.settle();
    EXPECT_TRUE(ui.isShown(QStringLiteral("credentialsPage")));
    EXPECT_EQ(ui.text(QStringLiteral("errorBannerText")),
              QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог."));
    QQuickItem *log = ui.require(QStringLiteral("_EngineeringLog"));
    EXPECT_GT(log->mapToScene(QPointF(0, 0)).y(),
              ui.require(QStringLiteral("_ErrorBanner"))->mapToScene(QPointF(0, 0)).y());
    EXPECT_FALSE(ui.isShown(QStringLiteral("logBox")));

    ui.click(QStringLiteral("logHeader"));
    ASSERT_TRUE(ui.isShown(QStringLiteral("logBox")));
    const QString shown = ui.text(QStringLiteral("logText"));
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("Пробуем заводской пароль на ") + controller.host() + QStringLiteral("…\n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Service console 2.1. Type 'help' for the list of commands.")))
        << shown.toStdString();
}

} // namespace
} // namespace qelo::test
