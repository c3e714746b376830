// The typical road of a user, end to end, through the real window inside the demo's home
// network (run by run-in-demo-network.sh): the scan over the PC's real interfaces, which hold
// only that network; the fresh controller with the factory password; an install confirmed and
// followed to its end; the report saved; back to the controller; then the controller whose
// password was changed, which asks for one.

#include "support/ui_harness.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSslCertificate>

namespace qelo::test {
namespace {

const QString kPcAddress = QStringLiteral("10.213.250.10");
const QString kFresh = QStringLiteral("10.213.250.21");
const QString kHealthy = QStringLiteral("10.213.250.22");
const QString kChanged = QStringLiteral("10.213.250.23");

// Only inside the demo's PC may the scan walk the real interfaces: there they are the demo's.
::testing::AssertionResult insideTheDemoPc()
{
    if (qEnvironmentVariable("QELO_DEMO_NETWORK") != QLatin1String("1"))
        return ::testing::AssertionFailure() << "not started by run-in-demo-network.sh";
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == kPcAddress)
            continue;
        return ::testing::AssertionFailure()
            << "an interface outside the demo network: " << address.toString().toStdString();
    }
    return ::testing::AssertionSuccess();
}

InstallerSettings demoVendor()
{
    InstallerSettings settings;
    settings.installerUrl = QUrl(QStringLiteral("https://10.213.250.30/install.sh"));
    settings.versionUrl = QUrl(QStringLiteral("https://10.213.250.30/install/version"));
    settings.trustedAuthorities = QSslCertificate::fromPath(QStringLiteral("/run/qelo-demo/authority.pem"));
    return settings;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideTheDemoPc());
        ASSERT_FALSE(demoVendor().trustedAuthorities.isEmpty());
        ui = std::make_unique<UiHarness>(demoVendor());
        // The platform's own listing, as the application uses it: the demo's interfaces only.
        ui->seam().scanner()->setInterfaceLister(&ControllerScanner::platformInterfaces);
    }

    // The candidate row that shows this address.
    QQuickItem *rowOf(const QString &ip)
    {
        for (QObject *o : ui->findAll(QStringLiteral("candidateIp"))) {
            auto *text = qobject_cast<QQuickItem *>(o);
            if (text && text->isVisible() && UiHarness::textOf(text) == ip)
                return text->parentItem() ? text->parentItem()->parentItem() : nullptr;
        }
        return nullptr;
    }

    QQuickItem *clickableRowOf(const QString &ip)
    {
        for (QQuickItem *item = rowOf(ip); item; item = item->parentItem()) {
            if (item->objectName().startsWith(QStringLiteral("candidateRow")))
                return item;
        }
        return nullptr;
    }

    std::unique_ptr<UiHarness> ui;
};

TEST_F(Road, ScanInstallReportAndAPasswordRequest)
{
    // Scan: three controllers on the home network, the vendor's site (no SSH) not among them.
    ui->press(QStringLiteral("scanButton"), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return ui->controller().scanFinished(); }, 60s));
    ui->settle();
    QStringList found;
    for (int i = 0; i < ui->controller().candidates()->rowCount(); ++i)
        found << ui->controller()
                     .candidates()
                     ->data(ui->controller().candidates()->index(i), CandidateList::IpRole)
                     .toString();
    EXPECT_EQ(found, (QStringList{kFresh, kHealthy, kChanged}));
    ASSERT_NE(clickableRowOf(kFresh), nullptr);

    // The fresh controller: the factory password works, the controller screen offers install.
    ui->click(clickableRowOf(kFresh));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage")));
    EXPECT_EQ(ui->text(QStringLiteral("sectionTitle")), QStringLiteral("wb-4F2A9C11"));
    EXPECT_EQ(ui->text(QStringLiteral("gatewayState")), QStringLiteral("Не установлен"));
    ASSERT_TRUE(ui->isShown(QStringLiteral("action_install")));

    // Install, confirmed; the rows run, then the completion screen.
    ui->click(QStringLiteral("action_install"));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("confirmButton"), 5s));
    ui->press(QStringLiteral("confirmButton"), Qt::Key_Space);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("runningPage"), 10s));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage")));
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("QELO Gateway установлен"));
    EXPECT_EQ(ui->text(QStringLiteral("resultMessage")),
              QStringLiteral("Версия 1.5.0. Открой локальную страницу и зарегистрируй дом."));
    EXPECT_EQ(ui->text(QStringLiteral("localUrl")), QStringLiteral("http://10.213.250.21:8088/"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ui->controller()
                      .steps()
                      ->data(ui->controller().steps()->index(i), StepList::StateRole)
                      .value<RunStepState>(),
                  RunStepState::done);
    EXPECT_TRUE(ui->controller().log().contains(QStringLiteral("QELO_STEP=install")));

    // The report, saved into the Documents folder.
    QMetaObject::invokeMethod(ui->require(QStringLiteral("_SaveReportButton")), "clicked");
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("transientMessage"), 10s));
    const QString saved = ui->text(QStringLiteral("transientMessageText"));
    ASSERT_TRUE(saved.startsWith(QStringLiteral("Отчёт сохранён: "))) << saved.toStdString();
    QFile report(saved.mid(QStringLiteral("Отчёт сохранён: ").size()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().startsWith("QELO Installer\nДата: "));

    // Back to the controller: the gateway now runs.
    ui->press(QStringLiteral("toControllerButton"), Qt::Key_Space);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage"), 5s));
    EXPECT_EQ(ui->text(QStringLiteral("gatewayState")), QStringLiteral("Работает"));

    // Back to the list, and the controller whose password was changed asks for one.
    ui->press(QStringLiteral("toListButton"), Qt::Key_Space);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("discoveryPage"), 5s));
    ASSERT_NE(clickableRowOf(kChanged), nullptr);
    ui->click(clickableRowOf(kChanged));
    ASSERT_TRUE(spinUntil([&] { return ui->controller().needsPassword() && !ui->controller().busy(); }, 60s));
    ui->settle();
    EXPECT_TRUE(ui->isShown(QStringLiteral("credentialsPage")));
    EXPECT_TRUE(ui->isShown(QStringLiteral("passwordField")));
    EXPECT_EQ(UiHarness::textOf(ui->require(QStringLiteral("passwordField"))), QString());
    EXPECT_FALSE(ui->isShown(QStringLiteral("_ErrorBanner")));
}

} // namespace
} // namespace qelo::test
