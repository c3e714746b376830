#include "core/installer_controller.h"
#include "core/platform_process.h"
#include "ui/qelo_installer_app.h"

#include <QGuiApplication>

#include <cstdio>

#ifdef QELO_DEMO_VENDOR
#include <QSslCertificate>

namespace {

// The demo's vendor lives in the demo's own network and signs with an authority of its own,
// written at its start; nothing else is trusted besides the system's authorities.
bool useDemoVendor(qelo::InstallerSettings &settings)
{
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(QStringLiteral(QELO_DEMO_AUTHORITY));
    if (authority.isEmpty()) {
        std::fprintf(stderr, "qelo-installer (demo): no certificate authority in %s\n", QELO_DEMO_AUTHORITY);
        return false;
    }
    settings.installerUrl = QUrl(QStringLiteral(QELO_DEMO_VENDOR "/install.sh"));
    settings.versionUrl = QUrl(QStringLiteral(QELO_DEMO_VENDOR "/install/version"));
    settings.trustedAuthorities = authority;
    return true;
}

} // namespace
#endif

int main(int argc, char *argv[])
{
    // The password the user types lives in this process's memory: no core file may carry it
    // to the disk, and no other process of the user may read it through /proc or a debugger.
    if (const QString error = qelo::platform::keepProcessMemoryPrivate(); !error.isEmpty())
        std::fprintf(stderr, "qelo-installer: cannot keep the process from being dumped: %s\n", qPrintable(error));
    qelo::platform::keepLargeBuffersMapped();
    QGuiApplication app(argc, argv);
    qelo::InstallerSettings settings;
#ifdef QELO_DEMO_VENDOR
    if (!useDemoVendor(settings))
        return 1;
#endif
    // The one state holder of the application, made with its settings and handed to the window,
    // which shows it until the window is gone.
    qelo::InstallerController installer(std::move(settings));
    qelo::QeloInstallerApp root(installer);
    if (!root.start())
        return 1;
    return app.exec();
}
