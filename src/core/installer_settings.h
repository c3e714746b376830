#pragma once

#include "core/name_lookup.h"
#include "core/platform_socket.h"

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace qelo {

// The screens' own paces, which they read from the controller.
struct ScreenPace {
    Q_GADGET
    Q_PROPERTY(int elapsedTickMs READ elapsedTickMs CONSTANT)
    Q_PROPERTY(int noticeMs READ noticeMs CONSTANT)
    Q_PROPERTY(int reportNoticeMs READ reportNoticeMs CONSTANT)
public:
    // Output that only lengthens the log is shown at most about once a frame, however many
    // pieces arrive meanwhile.
    std::chrono::milliseconds frame = std::chrono::milliseconds(16);
    // The engineering log's view takes a steady stream in batches this far apart; output that
    // pauses for a frame is shown at once.
    std::chrono::milliseconds logBatch = std::chrono::milliseconds(40);
    // The running screen's clock of how long the operation has gone on moves this often.
    std::chrono::milliseconds elapsedTick = std::chrono::seconds(1);
    // How long a short message at the bottom of the window stays; one that names a saved
    // report's file (and offers its folder) stays longer.
    std::chrono::milliseconds notice = std::chrono::seconds(4);
    std::chrono::milliseconds reportNotice = std::chrono::seconds(10);

    int elapsedTickMs() const { return int(elapsedTick.count()); }
    int noticeMs() const { return int(notice.count()); }
    int reportNoticeMs() const { return int(reportNotice.count()); }
};

// Everything fixed when the installer controller is built: the vendor's addresses, the factory
// login, and every time limit and pace of the application, each written here once. The
// controller keeps them as they are given; the scanner, the SSH runner and the screens take
// theirs from here too (a runner or a host-key store built on its own, the defaults). Limits
// are shorter only in tests.
struct InstallerSettings {
    QUrl installerUrl = QUrl(QStringLiteral("https://download.qelo.app/install.sh"));
    QUrl versionUrl = QUrl(QStringLiteral("https://api.qelo.app/install/version"));
    // The login a controller has when it leaves the factory; the screens start with it.
    QString username = QStringLiteral("root");
    QString factoryPassword = QStringLiteral("tulipcloud");
    int sshPort = 22;

    // ---- Every time limit and pace of the application, each written here once ----------------

    // How long the scan waits for one address's port to answer.
    std::chrono::milliseconds scanAttemptTimeout = std::chrono::milliseconds(700);

    // How long an SSH connection may take to be made, the key exchange included.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(12);
    // How long the SSH set-up past the connection (login, channel, command) may take.
    std::chrono::milliseconds sshSetupTimeout = std::chrono::seconds(120);
    // How long a command may take once its input is sent, unless its caller gives a limit of its
    // own.
    std::chrono::milliseconds sshCommandTimeout = std::chrono::seconds(600);
    // How long output may still arrive after the command has ended (a process it left in the
    // background can hold the output open); then the run goes on with what it has.
    std::chrono::milliseconds sshDrainLimit = std::chrono::seconds(10);
    // How a connection whose controller vanished without a word (its cable pulled, its power
    // gone) is noticed: probes after a quiet while, and a limit for unacknowledged data.
    platform::DeadPeerWatch sshDeadPeerWatch{.quietBeforeProbes = std::chrono::seconds(15),
                                             .betweenProbes = std::chrono::seconds(5),
                                             .unansweredProbes = 4,
                                             .unacknowledgedData = std::chrono::seconds(35)};
    // How often a run's thread looks at its deadlines and at whether it is still wanted, at the
    // longest; arriving data wakes it at once.
    std::chrono::milliseconds sshPollSlice = std::chrono::milliseconds(50);
    // How long closing the application waits for runs still on their threads.
    std::chrono::milliseconds sshTeardownLimit = std::chrono::seconds(2);
    // How long reading or changing the remembered host keys waits for another copy of the
    // application to let go of the file.
    std::chrono::milliseconds hostKeyLockWait = std::chrono::seconds(10);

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
    // A followed run's connection, once its command runs, is probed after a second without a
    // packet from the controller, and given up (then made afresh) when the controller's kernel
    // has answered nothing for five seconds: a link cut is noticed that soon, while the controller
    // pays a packet's answer a second, not a process.
    platform::DeadPeerWatch runDeadPeerWatch{.quietBeforeProbes = std::chrono::seconds(1),
                                             .betweenProbes = std::chrono::seconds(1),
                                             .unansweredProbes = 4,
                                             .unacknowledgedData = std::chrono::seconds(5)};
    // The follower says every thirty seconds that it lives (where it reads the log in rounds,
    // every two): this long without a byte from it (its controller's programs hang while the
    // kernel answers the probes above), the connection is given up and made afresh. Looked at
    // this often.
    std::chrono::milliseconds runQuietLimit = std::chrono::seconds(75);
    std::chrono::milliseconds runQuietCheckEvery = std::chrono::seconds(1);
    // While the script is on its way to the controller, the connection may stay quiet as long as
    // the script takes at this slow link's pace, besides the quiet limit.
    qint64 runSlowLinkBytesPerSecond = 64 * 1024;
    // A new connection to a run while the link is down fails at its own connect limit; a short
    // one tries again soon, so that the next byte comes within seconds of the link's return.
    std::chrono::milliseconds runReconnectTimeout = std::chrono::seconds(2);
    // The pauses between attempts to make a run's connection afresh: the first, the second, and
    // every one after.
    QList<std::chrono::milliseconds> runReconnectPauses = {std::chrono::milliseconds(250),
                                                           std::chrono::milliseconds(500), std::chrono::seconds(1)};
    // A connection that follows a run lives as long as the run: its end is the run's, or the
    // link's. This only keeps a connection from living for ever.
    std::chrono::milliseconds runFollowConnectionLimit = std::chrono::hours(24);
    // How long fetching the whole log of an ended run may take.
    std::chrono::milliseconds runLogFetchTimeout = std::chrono::seconds(120);
    // How long stopping a run the person chose to stop may take (its processes get some seconds
    // to end before they are killed).
    std::chrono::milliseconds runStopTimeout = std::chrono::seconds(60);

    // What the screens wait for.
    ScreenPace screens;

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

Q_DECLARE_METATYPE(qelo::ScreenPace)
