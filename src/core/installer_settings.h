#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace qelo {

// The three values fixed when the installer controller is built.
struct InstallerSettings {
    QUrl installerUrl = QUrl(QStringLiteral("https://download.qelo.app/install.sh"));
    QUrl versionUrl = QUrl(QStringLiteral("https://api.qelo.app/install/version"));
    QString factoryPassword = QStringLiteral("tulipcloud");
    // How long the cloud version request may take; shorter only in tests.
    std::chrono::milliseconds cloudVersionTimeout = std::chrono::seconds(10);
    // How long the installer download, body included, may take; shorter only in tests.
    std::chrono::milliseconds installerDownloadTimeout = std::chrono::seconds(30);
    // How long the application follows an operation's run; past it the run goes on by itself on
    // the controller, and the application says so. Shorter only in tests.
    std::chrono::milliseconds operationRunLimit = std::chrono::seconds(600);
    // Certificate authorities trusted besides the system's (a test or demo vendor's own).
    QList<QSslCertificate> trustedAuthorities;
    // The wall clock of reports and their file names; fixed only in tests.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
};

} // namespace qelo
