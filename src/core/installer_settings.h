#pragma once

#include "core/name_lookup.h"

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace qelo {

// Everything fixed when the installer controller is built: the vendor's addresses, the factory
// login, and every time limit of the application, each written here once. The scanner and the
// SSH runner take theirs from here too when built on their own. Limits are shorter only in tests.
struct InstallerSettings {
    QUrl installerUrl = QUrl(QStringLiteral("https://download.qelo.app/install.sh"));
    QUrl versionUrl = QUrl(QStringLiteral("https://api.qelo.app/install/version"));
    // The login a controller has when it leaves the factory; the screens start with it.
    QString username = QStringLiteral("root");
    QString factoryPassword = QStringLiteral("tulipcloud");
    int sshPort = 22;

    // How long the scan waits for one address's port to answer.
    std::chrono::milliseconds scanAttemptTimeout = std::chrono::milliseconds(700);
    // How long an SSH connection may take to be made, the key exchange included.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(12);
    // How long the SSH set-up past the connection (login, channel, command) may take.
    std::chrono::milliseconds sshSetupTimeout = std::chrono::seconds(120);
    // The probe only reads: once sent, at a check or to verify an operation, it must end within this.
    std::chrono::milliseconds probeTimeout = std::chrono::seconds(60);
    // How long a check waits for the controller's first word before it says that the controller
    // is slow to let us in.
    std::chrono::milliseconds slowAnswerAfter = std::chrono::seconds(5);
    // How long the cloud version request may take.
    std::chrono::milliseconds cloudVersionTimeout = std::chrono::seconds(10);
    // How long the installer download, body included, may take.
    std::chrono::milliseconds installerDownloadTimeout = std::chrono::seconds(30);
    // How long the application follows an operation's run; past it the run goes on by itself on
    // the controller, and the application says so.
    std::chrono::milliseconds operationRunLimit = std::chrono::seconds(600);
    // The follower prints a sign of life every two seconds: this long without a byte, the
    // connection is taken as dead and made afresh.
    std::chrono::milliseconds runQuietLimit = std::chrono::seconds(5);
    // A new connection to a run while the link is down fails at its own connect limit; a short
    // one tries again soon, so that the next byte comes within seconds of the link's return.
    std::chrono::milliseconds runReconnectTimeout = std::chrono::seconds(2);
    // How long fetching the whole log of an ended run may take.
    std::chrono::milliseconds runLogFetchTimeout = std::chrono::seconds(120);
    // How long stopping a run the person chose to stop may take (its processes get some seconds
    // to end before they are killed).
    std::chrono::milliseconds runStopTimeout = std::chrono::seconds(60);

    // Certificate authorities trusted besides the system's (a test or demo vendor's own).
    QList<QSslCertificate> trustedAuthorities;
    // How a typed controller name becomes an address: by default the system's resolver, off the
    // event loop. Replaced only in tests.
    std::function<QCoro::Task<NameLookup>(QString name)> nameResolver;
    // The name servers this PC asks: by default as the system's resolver is set up. Only one in a
    // found controller's own /24 (the home's router) is ever asked, and only for the name of that
    // controller's address. Replaced only in tests.
    std::function<QList<QHostAddress>()> nameServers;
    // How that name server is asked for a found controller's name: by default askNameOf, one PTR
    // query to it alone. Replaced only in tests.
    std::function<QCoro::Task<std::optional<QString>>(QString address, QHostAddress server)> nameOfAddress;
    // The wall clock of reports and their file names; fixed only in tests.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
};

} // namespace qelo
