// A second copy of the application, for the tests of operations that outlive the application
// that started them: it checks a controller with the factory password, starts one operation on
// it, says "running" once the operation's script runs there, and then waits to be killed. It
// says "ended" should the operation end first.
//
//   installer_controller_run_app HOST PORT KNOWN_HOSTS INSTALLER_URL AUTHORITY_PEM OPERATION

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/operation_table.h"

#include "support/network_guard.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 7) {
        std::fprintf(stderr,
                     "usage: installer_controller_run_app HOST PORT KNOWN_HOSTS INSTALLER_URL AUTHORITY_PEM "
                     "OPERATION\n");
        return 2;
    }
    qelo::test::installNetworkGuard();
    const auto operation = qelo::operationNamed(arguments[6]);
    if (!operation)
        return 2;

    qelo::InstallerSettings settings;
    settings.installerUrl = QUrl(arguments[4]);
    settings.versionUrl = QUrl(arguments[4]).resolved(QUrl(QStringLiteral("/install/version")));
    settings.trustedAuthorities = QSslCertificate::fromPath(arguments[5]);
    qelo::InstallerController controller(settings);
    qelo::InstallerControllerSeam(controller).runner()->setKnownHostsPath(arguments[3]);
    controller.setPort(arguments[2]);
    controller.setManualAddress(arguments[1]);
    if (!controller.useManualAddress())
        return 3;

    std::optional<QCoro::Task<>> running;
    bool performing = false;
    bool saidRunning = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!performing && !controller.busy() && controller.page() == qelo::InstallerPage::controller) {
            performing = true;
            running.emplace(controller.perform(*operation, std::nullopt));
        }
        if (performing && !saidRunning && controller.log().contains(QStringLiteral("QELO_STEP="))) {
            saidRunning = true;
            std::printf("running\n");
            std::fflush(stdout);
        }
        if (performing && controller.page() == qelo::InstallerPage::complete) {
            std::printf("ended\n");
            std::fflush(stdout);
            app.exit(0);
        }
        if (!performing && !controller.busy() && controller.page() == qelo::InstallerPage::credentials)
            app.exit(4); // the check did not pass
    });
    watch.start(50);
    return app.exec();
}
