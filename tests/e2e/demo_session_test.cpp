// Two windows of the demo, one after the other, on one home network that stays up between them
// (driven by demo-session.sh, which runs each case as a window of its own through
// `scripts/demo-network session`): the first starts an install and is closed while it runs, the
// second finds the controller still at it, follows it to its end, and reaches the controllers
// by the names the home's router gives them.

#include "core/platform_name_servers.h"
#include "support/network_guard.h"
#include "support/ui_harness.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSslCertificate>

namespace qelo::test {
namespace {

const QString kPcAddress = QStringLiteral("10.213.250.10");
const QString kFresh = QStringLiteral("10.213.250.21");

// Only inside the demo's PC may the scan walk the real interfaces: there they are the demo's.
::testing::AssertionResult insideTheDemoPc()
{
    if (qEnvironmentVariable("QELO_DEMO_NETWORK") != QLatin1String("1"))
        return ::testing::AssertionFailure() << "not started by demo-session.sh";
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

class DemoSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideTheDemoPc());
        ASSERT_FALSE(demoVendor().trustedAuthorities.isEmpty());
        ui = std::make_unique<UiHarness>(demoVendor());
        // The platform's own listing and name servers, as the application uses them: the demo's
        // interfaces, and the home's router that the PC asks for names.
        ui->seam().scanner()->setInterfaceLister(&ControllerScanner::platformInterfaces);
    }

    // The found list's row of this address, once the scan has found it.
    QQuickItem *rowOf(const QString &ip)
    {
        for (int i = 0; i < 8; ++i) {
            QQuickItem *row = ui->shown(QStringLiteral("candidateRow%1").arg(i));
            if (row && row->property("ip").toString() == ip)
                return row;
        }
        return nullptr;
    }

    void scan()
    {
        ui->press(QStringLiteral("scanButton"), Qt::Key_Space);
        ASSERT_TRUE(spinUntil([&] { return ui->controller().scanFinished(); }, 60s));
        ui->settle();
    }

    std::unique_ptr<UiHarness> ui;
};

// The first window: the install starts, and the window is closed while the installer waits on
// the controller, through the question the window asks first.
TEST_F(DemoSession, StartsAnInstallAndClosesTheWindow)
{
    // The vendor's installer on the fresh controller (c1 of the network's working folder) waits
    // a while before its main work.
    QFile work(QStringLiteral("/run/qelo-demo/work"));
    ASSERT_TRUE(work.open(QIODevice::ReadOnly));
    QFile mode(QString::fromUtf8(work.readAll().trimmed()) + QStringLiteral("/c1/etc/qelo-sim/vendor-mode"));
    ASSERT_TRUE(mode.open(QIODevice::WriteOnly)) << mode.fileName().toStdString();
    mode.write("slow 20\n");
    mode.close();

    ASSERT_NO_FATAL_FAILURE(scan());
    ASSERT_NE(rowOf(kFresh), nullptr);
    ui->click(rowOf(kFresh));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage")));
    ui->click(QStringLiteral("action_install"));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("confirmButton"), 5s));
    ui->press(QStringLiteral("confirmButton"), Qt::Key_Space);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("runningPage"), 10s));
    ASSERT_TRUE(
        spinUntil([&] { return ui->controller().log().contains(QStringLiteral("жду сервер обновлений")); }, 60s))
        << ui->controller().log().toStdString();

    ui->window()->close();
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("closeGuardExplanation"), 5s));
    ui->press(QStringLiteral("confirmButton"), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !ui->window()->isVisible(); }, 5s));
    EXPECT_EQ(ui->controller().page(), InstallerPage::running) << "the install ended before the window closed";
}

// The second window, on the same network: the controllers answer with their names, the fresh
// one is found still installing, and its end is followed to success.
TEST_F(DemoSession, FindsTheRunAgain)
{
    ASSERT_NO_FATAL_FAILURE(scan());
    ASSERT_NE(rowOf(kFresh), nullptr);
    // The home's router names the controllers the scan found (in its own letter case: names are
    // the same in any).
    ASSERT_TRUE(spinUntil(
        [&] {
            ui->settle();
            QQuickItem *name = UiHarness::inside(rowOf(kFresh), QStringLiteral("candidateName"));
            return name && UiHarness::textOf(name).compare(QStringLiteral("wb-4F2A9C11"), Qt::CaseInsensitive) == 0;
        },
        15s));

    ui->click(rowOf(kFresh));
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("runningPage"), 60s))
        << ui->controller().error().value_or(QString()).toStdString();
    EXPECT_EQ(ui->text(QStringLiteral("sectionTitle")), QStringLiteral("Устанавливаем QELO Gateway"));
    // Its clock counts from the start the first window made, as the controller measured it.
    EXPECT_GE(ui->controller().runAgeAtStart(), 1);
    ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("completePage"), 180s));
    ASSERT_TRUE(ui->controller().result().has_value());
    EXPECT_TRUE(ui->controller().result()->success) << ui->controller().result()->message.toStdString();
    EXPECT_EQ(ui->text(QStringLiteral("resultTitle")), QStringLiteral("QELO Gateway установлен"));

    // A name typed as printed on the controller, or as the home's router knows it, reaches it.
    // The PC asks the demo's router alone for names, so a name may be looked up here.
    ASSERT_EQ(platform::systemNameServers(), QList<QHostAddress>{QHostAddress(QStringLiteral("10.213.250.1"))});
    setConnectGuardForTesting(
        [](const QString &host) { return QHostAddress(host).isNull() || mayReach(host, behindWall()); });
    for (const QString &name : {QStringLiteral("wb-7A2KX4C1.local"), QStringLiteral("wb-7A2KX4C1")}) {
        SCOPED_TRACE(name.toStdString());
        ui->press(QStringLiteral("toListButton"), Qt::Key_Space);
        ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("discoveryPage"), 5s));
        QQuickItem *field = ui->require(QStringLiteral("addressField"));
        ui->clear(field);
        ui->type(field, name);
        ui->press(field, Qt::Key_Return);
        ASSERT_TRUE(ui->waitUntilShown(QStringLiteral("controllerPage"), 60s))
            << ui->controller().error().value_or(QString()).toStdString();
        EXPECT_EQ(ui->text(QStringLiteral("sectionTitle")), QStringLiteral("wb-7A2KX4C1"));
        EXPECT_EQ(ui->controller().targetIp(), QStringLiteral("10.213.250.22"));
    }
}

} // namespace
} // namespace qelo::test
