// Operations through the real window: a card, its confirmation, the running screen with its
// rows, the completion screen, the saved report and the way back, against a simulated
// controller on loopback and the vendor's stand-in.

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "fixtures/vendor/vendor_settings.h"
#include "support/prefixes.h"
#include "support/ui_harness.h"

#include <QFile>
#include <QTemporaryDir>

namespace qelo::test {
namespace {

class OperationFlow : public ::testing::Test {
protected:
    OperationFlow()
    {
        if (!vendor.listen())
            throw std::runtime_error(vendor.lastError().toStdString());
        vendor.setAnswer(QStringLiteral("/install.sh"), VendorServer::installer(VendorServer::standInInstaller()));
        ui = std::make_unique<UiHarness>(settingsFor(vendor));
    }

    void SetUp() override
    {
        ASSERT_TRUE(keys.isValid());
        ui->seam().runner()->setKnownHostsPath(keys.filePath(QStringLiteral("known_hosts")));
    }

    // Up to the controller screen the way a user goes: the address typed, the factory password
    // tried by itself.
    ::testing::AssertionResult reachControllerScreen(SimulatedController &controller)
    {
        if (!controller.start())
            return ::testing::AssertionFailure() << controller.lastError().toStdString();
        ui->controller().setProperty("port", QString::number(controller.port()));
        QQuickItem *address = ui->require(QStringLiteral("addressField"));
        ui->type(address, controller.host());
        ui->press(address, Qt::Key_Return);
        if (!ui->waitUntilShown(QStringLiteral("controllerPage")))
            return ::testing::AssertionFailure() << "no controller screen";
        return ::testing::AssertionSuccess();
    }

    // Opens the card's confirmation and waits until it is open.
    QObject *confirmationOf(const QString &card)
    {
        ui->click(card);
        QObject *open = nullptr;
        spinUntil(
            [&] {
                for (QObject *dialog : ui->findAll(QStringLiteral("confirmDialog")))
                    if (dialog->property("opened").toBool())
                        open = dialog;
                return open != nullptr;
            },
            5s);
        return open;
    }

    // An install confirmed on a fresh controller whose installer pauses `seconds` before its
    // main work, so that the running screen stays up; answers once that screen shows.
    ::testing::AssertionResult startSlowInstall(SimulatedController &controller, int seconds)
    {
        if (auto reached = reachControllerScreen(controller); !reached)
            return reached;
        if (!controller.setVendorMode(QStringLiteral("slow %1").arg(seconds)))
            return ::testing::AssertionFailure() << controller.lastError().toStdString();
        if (!confirmationOf(QStringLiteral("action_install")))
            return ::testing::AssertionFailure() << "no confirmation";
        ui->press(QStringLiteral("confirmButton"), Qt::Key_Space);
        if (!ui->waitUntilShown(QStringLiteral("runningPage"), 10s))
            return ::testing::AssertionFailure() << "no running screen";
        return ::testing::AssertionSuccess();
    }

    // Moves the focus with Tab alone until it rests on the named control.
    bool tabTo(const QString &name)
    {
        for (int i = 0; i < 40; ++i) {
            ui->settle();
            if (QQuickItem *focus = ui->window()->activeFocusItem(); focus && focus->objectName() == name)
                return true;
            QTest::keyClick(ui->window(), Qt::Key_Tab);
        }
        return false;
    }

    QTemporaryDir keys;
    VendorServer vendor;
    std::unique_ptr<UiHarness> ui;
};

TEST_F(OperationFlow, InstallSaveTheReportAndGoBack)
{
    SimulatedController controller(SimulatedController::fresh());
    ASSERT_TRUE(startSlowInstall(controller, 2));
    ASSERT_TRUE(spinUntil(
        [&] { return ui->controller().steps()->stateOf(QStringLiteral("apply")) == RunStepState::running; }, 30s));
    ui->settle();
    QStringList titles;
    for (int i = 0; i < 4; ++i)
        titles << UiHarness::textOf(
            ui->require(QStringLiteral("step%1").arg(i))->findChild<QQuickItem *>(QStringLiteral("stepTitle")));
    EXPECT_EQ(titles,
              (QStringList{"Проверяем контроллер", "Скачиваем официальный установщик", "Устанавливаем Gateway",
                           "Проверяем связь с оборудованием"}));
    EXPECT_FALSE(ui->isShown(QStringLiteral("step4")));
    EXPECT_FALSE(ui->isShown(QStringLiteral("toListButton"))); // no way back while it runs

    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage")));
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("QELO Gateway установлен"));
    EXPECT_EQ(ui->text(QStringLiteral("resultMessage")),
              QStringLiteral("Версия 1.5.0. Открой локальную страницу и зарегистрируй дом."));

    QQuickItem *save = ui->require(QStringLiteral("_SaveReportButton"));
    QMetaObject::invokeMethod(save, "clicked");
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("transientMessage"), 10s));
    const QString message = ui->text(QStringLiteral("transientMessageText"));
    const QString prefix = QStringLiteral("Отчёт сохранён: ");
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    QFile report(message.mid(prefix.size()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(report.readAll()), ui->controller().result()->report());

    ui->press(QStringLiteral("toControllerButton"), Qt::Key_Space);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage"), 5s));
    EXPECT_EQ(ui->text(QStringLiteral("gatewayState")), QStringLiteral("Работает"));
    EXPECT_TRUE(ui->isShown(QStringLiteral("action_update")));
}

// The main road with the keyboard alone: scan, choose the controller found, let the factory
// password in, install after the confirmation, save the report, and go back with Escape.
TEST_F(OperationFlow, TheMainRoadByKeyboardAlone)
{
    SimulatedController controller(SimulatedController::fresh());
    ASSERT_TRUE(controller.start()) << controller.lastError().toStdString();
    // What the user never types: the simulated controller's SSH port, and the one /24 it lives in.
    ui->controller().setProperty("port", QString::number(controller.port()));
    InstallerControllerSeam(ui->controller()).scanner()->setPortsForTesting(static_cast<quint16>(controller.port()), 1);
    const QString prefix = controller.host().section(QLatin1Char('.'), 0, 2);
    InstallerControllerSeam(ui->controller()).scanner()->setPrefixSource(fixedPrefixes({prefix}));

    ASSERT_TRUE(tabTo(QStringLiteral("scanButton")));
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return ui->controller().scanFinished(); }, 60s));
    ASSERT_TRUE(tabTo(QStringLiteral("candidateRow0")));
    EXPECT_EQ(UiHarness::textOf(
                  UiHarness::inside(ui->require(QStringLiteral("candidateRow0")), QStringLiteral("candidateIp"))),
              controller.host());
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage")));

    ASSERT_TRUE(tabTo(QStringLiteral("action_install")));
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("confirmExplanation"), 5s));
    // The dialog's default button has the focus: Enter confirms.
    ui->settle();
    EXPECT_EQ(ui->window()->activeFocusItem()->objectName(), QStringLiteral("confirmButton"));
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("runningPage"), 10s));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage")));
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("QELO Gateway установлен"));

    ASSERT_TRUE(tabTo(QStringLiteral("_SaveReportButton")));
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("transientMessage"), 10s));
    EXPECT_TRUE(ui->text(QStringLiteral("transientMessageText")).startsWith(QStringLiteral("Отчёт сохранён: ")));

    QTest::keyClick(ui->window(), Qt::Key_Escape);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage"), 5s));
    EXPECT_EQ(ui->text(QStringLiteral("gatewayState")), QStringLiteral("Работает"));
    QTest::keyClick(ui->window(), Qt::Key_Escape);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("discoveryPage"), 5s));
}

// The backup chosen in the restore dialog is the one restored.
TEST_F(OperationFlow, RestoreTheBackupChosenInTheDialog)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.gatewayPayloadBytes = 64 * 1024;
    SimulatedController controller(options);
    ASSERT_TRUE(reachControllerScreen(controller));

    QObject *dialog = confirmationOf(QStringLiteral("action_restore"));
    ASSERT_NE(dialog, nullptr);
    ui->click(QStringLiteral("backupRow1"));
    const QString chosen = dialog->property("chosen").toString();
    ASSERT_FALSE(chosen.isEmpty());
    ui->press(QStringLiteral("confirmButton"), Qt::Key_Space);

    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage")));
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("Состояние восстановлено"));
    EXPECT_TRUE(
        ui->controller().log().contains(QStringLiteral("QELO_DONE=QELO Gateway восстановлен из копии ") + chosen))
        << chosen.toStdString();
}

// Closing the window while an install changes the controller asks first; waiting (Enter: the
// default) keeps the window and the operation, which runs on to its result. A question still
// open when the operation ends goes away by itself; closing then asks nothing.
TEST_F(OperationFlow, ClosingDuringAnOperationAsksAndWaitingLetsItFinish)
{
    SimulatedController controller(SimulatedController::fresh());
    ASSERT_TRUE(startSlowInstall(controller, 5));
    ASSERT_TRUE(spinUntil([&] { return ui->controller().log().contains(QStringLiteral("QELO installer")); }, 30s));

    ui->window()->close();
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("closeGuardExplanation"), 5s));
    EXPECT_TRUE(ui->window()->isVisible());
    QTest::keyClick(ui->window(), Qt::Key_Return);
    ASSERT_TRUE(ui->waitUntilHidden(QStringLiteral("closeGuardExplanation"), 5s));
    EXPECT_TRUE(ui->window()->isVisible());
    EXPECT_EQ(ui->controller().page(), InstallerPage::running);

    ui->window()->close();
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("closeGuardExplanation"), 5s));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage")));
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("QELO Gateway установлен"));
    EXPECT_FALSE(ui->isShown(QStringLiteral("closeGuardExplanation")));
    EXPECT_TRUE(ui->window()->isVisible());

    ui->window()->close();
    ui->settle();
    EXPECT_FALSE(ui->window()->isVisible());
}

} // namespace
} // namespace qelo::test
