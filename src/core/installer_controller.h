#pragma once

#include "core/controller_scanner.h"
#include "core/engineering_log.h"
#include "core/errors.h"
#include "core/installer_settings.h"
#include "core/list_models.h"
#include "core/models.h"
#include "core/name_lookup.h"
#include "core/secret_text.h"
#include "core/ssh_runner.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QUrl>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qelo {

struct StepMarks;

// The one state holder of the application: everything a screen shows is one of its fields or
// derived from them, and every user action ends in one of its operations. Listeners (the seam
// adds them) are called synchronously, in registration order, after each group of changes; the
// `changed` signal follows them so that screens can bind to the properties. The password alone has a signal of
// its own, `passwordReplaced`, sent (before `changed`) only when the controller puts a password
// in the field itself: each read of it is a copy, which a screen should make only then.
class InstallerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl installerUrl READ installerUrl CONSTANT)
    Q_PROPERTY(QUrl versionUrl READ versionUrl CONSTANT)
    Q_PROPERTY(qelo::ScreenPace screenPace READ screenPace CONSTANT)
    Q_PROPERTY(qelo::InstallerPage page READ page NOTIFY changed)
    Q_PROPERTY(qelo::CandidateList *candidates READ candidates CONSTANT)
    Q_PROPERTY(QVariant selected READ selectedValue NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool scanFinished READ scanFinished NOTIFY changed)
    Q_PROPERTY(int scanChecked READ scanChecked NOTIFY changed)
    Q_PROPERTY(int scanTotal READ scanTotal NOTIFY changed)
    Q_PROPERTY(QString manualAddress READ manualAddress WRITE setManualAddress NOTIFY changed)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordReplaced)
    Q_PROPERTY(bool needsPassword READ needsPassword NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool slowToAnswer READ slowToAnswer NOTIFY changed)
    Q_PROPERTY(QVariant info READ infoValue NOTIFY changed)
    Q_PROPERTY(QVariant cloudVersion READ cloudVersionValue NOTIFY changed)
    Q_PROPERTY(QVariant cloudRevision READ cloudRevisionValue NOTIFY changed)
    Q_PROPERTY(qelo::StepList *steps READ steps CONSTANT)
    Q_PROPERTY(QString log READ log NOTIFY changed)
    Q_PROPERTY(QVariant result READ resultValue NOTIFY changed)
    Q_PROPERTY(QVariant error READ errorValue NOTIFY changed)
    Q_PROPERTY(qelo::kinds::ErrorKind errorKind READ errorKind NOTIFY changed)
    Q_PROPERTY(QString targetIp READ targetIp NOTIFY changed)
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY changed)
    Q_PROPERTY(QVariant runningOperation READ runningOperationValue NOTIFY changed)
    Q_PROPERTY(qint64 runAgeAtStart READ runAgeAtStart NOTIFY changed)
    Q_PROPERTY(QString resolvingName READ resolvingName NOTIFY changed)
    Q_PROPERTY(bool runOverdue READ runOverdue NOTIFY changed)
    Q_PROPERTY(bool stoppingRun READ stoppingRun NOTIFY changed)
    Q_PROPERTY(bool reinstalling READ reinstalling NOTIFY changed)

public:
    using Listener = std::function<void()>;
    using ListenerId = quint64;

    explicit InstallerController(InstallerSettings settings = {}, QObject *parent = nullptr);
    ~InstallerController() override;

    // Drops every listener. After dispose nothing notifies and no late outcome of an operation
    // changes a field.
    void dispose();

    // Fields, in declaration order. The runner, the scanner and the selected candidate, which no
    // screen reads, are the seam's (InstallerControllerSeam) to show.
    QUrl installerUrl() const { return m_settings.installerUrl; }
    QUrl versionUrl() const { return m_settings.versionUrl; }
    // The screens' paces.
    ScreenPace screenPace() const { return m_settings.screens; }
    InstallerPage page() const { return m_page; }
    CandidateList *candidates() const { return m_candidates; }
    bool scanning() const { return m_scanning; }
    bool scanFinished() const { return m_scanFinished; }
    int scanChecked() const { return m_scanChecked; }
    int scanTotal() const { return m_scanTotal; }
    QString manualAddress() const { return m_manualAddress; }
    QString port() const { return m_port; }
    QString username() const { return m_username; }
    // A copy of its own: the field's buffer stays the controller's alone, so that letting the
    // password go can overwrite it.
    QString password() const { return unsharedCopy(m_password); }
    // The controller chosen now refused the factory password earlier in this run.
    bool needsPassword() const { return m_needsPassword; }
    bool busy() const { return m_busy; }
    // A check has waited a while for the controller's first word (it is slow to let us in).
    bool slowToAnswer() const { return m_slowToAnswer; }
    const std::optional<ControllerInfo> &info() const { return m_info; }
    const std::optional<QString> &cloudVersion() const { return m_cloudVersion; }
    const std::optional<QString> &cloudRevision() const { return m_cloudRevision; }
    StepList *steps() const { return m_steps; }
    // The log in one string: a copy, for tests and short logs. The screens read it piece by
    // piece (engineeringLog), however long it is.
    QString log() const { return m_log.toString(); }
    const EngineeringLog &engineeringLog() const { return m_log; }
    qsizetype logLength() const { return m_log.size(); }
    // Changes whenever the log starts afresh (see EngineeringLog).
    quint64 logGeneration() const { return m_log.generation(); }
    const std::optional<OperationResult> &result() const { return m_result; }
    // The sentence the banner shows, and the kind of the error it tells of (unclassified when
    // none is shown): screens decide by the kind, never by the sentence.
    const std::optional<QString> &error() const { return m_error; }
    ErrorKind errorKind() const { return m_errorKind; }
    // The connection to a running operation broke; it goes on on the controller while a new
    // connection is made.
    bool reconnecting() const { return m_reconnecting; }
    // The operation the running screen follows (the last one started or attached to).
    const std::optional<InstallerOperation> &runningOperation() const { return m_runningOperation; }
    // How long, in seconds, that operation had run when the running screen began to follow it: 0
    // for one started here, the controller's own count for a run found going at a check.
    qint64 runAgeAtStart() const { return m_runAgeAtStart; }
    // The operation the running screen follows has gone on past the run's limit: the person may
    // stop it, or stop waiting for it.
    bool runOverdue() const { return m_runOverdue; }
    // The person asked to stop it, and the controller is doing so.
    bool stoppingRun() const { return m_stoppingRun; }
    // The running operation puts the installed version in again, as the cloud publishes no
    // other: the screens name it a reinstall.
    bool reinstalling() const { return m_reinstalling; }
    // A typed controller name being looked up; empty when none is.
    QString resolvingName() const { return m_resolvingName; }

    // Never a property of the screens: no screen shows it.
    QString factoryPassword() const { return m_settings.factoryPassword; }

    // The four input boxes write their fields on every edit, without notifying; only an emptied
    // address box that took away its own error notifies.
    void setManualAddress(const QString &text);
    void setPort(const QString &text) { m_port = text; }
    void setUsername(const QString &text) { m_username = text; }
    void setPassword(const QString &text);

    // The address every SSH run, log line and report uses.
    QString targetIp() const;
    // The SSH port every run uses: the typed one, or the settings' when the text names none (a
    // check refuses such a text before anything runs).
    int targetPort() const;

    // The user picked a row of the candidate list.
    Q_INVOKABLE void choose(const qelo::ControllerCandidate &candidate);
    // The user asked to leave the current screen for `page`.
    Q_INVOKABLE void back(qelo::InstallerPage page);

    // Discovery: scan the PC's own networks into `candidates`, or stop the scan.
    QCoro::Task<> startScan();
    Q_INVOKABLE void stopScan();

    // Accept the typed address as the target and start looking at it. A controller's name is
    // looked up first, once; its address is the target from then on.
    Q_INVOKABLE bool useManualAddress();
    // Try the factory password on the target, or go straight to asking for one.
    QCoro::Task<> tryDefaultThenAsk();
    // Log in with the current credentials and probe.
    QCoro::Task<> checkController(bool silentAuthFailure = false);
    // Forgets the remembered host key of the target and port, so that the next check trusts
    // the key the controller presents now (it was reinstalled).
    Q_INVOKABLE bool forgetHostKey();

    // Runs an operation of the operation table on the target to its result; never raises.
    QCoro::Task<> perform(InstallerOperation operation, std::optional<QString> backupName);
    // The running screen's choices past the run's limit: stop following the run, which goes on by
    // itself on the controller; or stop it there (every process of its script ends, and the
    // controller is free for the next operation).
    Q_INVOKABLE void stopWaiting();
    QCoro::Task<> stopRun();
    // Writes the last result's report into the Documents folder; the file's path, or none.
    QCoro::Task<std::optional<QString>> saveReport();
    // The same for the last operation the controller's record tells of (`info`'s lastRun), with
    // its whole log fetched from there: also one that another copy of the application started.
    QCoro::Task<std::optional<QString>> saveLastRunReport();
    // Opens the gateway's local page with the URL opener; whether it could.
    QCoro::Task<bool> openGateway();
    // The platform's way to open an address in an external application (the window sets it;
    // the core has no desktop of its own). Without one nothing is opened.
    using UrlOpener = std::function<bool(const QUrl &)>;
    void setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }

    // The screens' edges between pages; no other transition exists.
    static bool isPageTransition(InstallerPage from, InstallerPage to);

signals:
    void changed();
    // The controller replaced the password: the factory one is tried, or the field is emptied
    // (refused, or the controller left). The box's own edits never send it.
    void passwordReplaced();

private:
    friend class InstallerControllerSeam;

    // Listeners (the seam's): added, removed, and all dropped by dispose.
    ListenerId _addListener(Listener listener);
    void _removeListener(ListenerId id);

    void _notify();
    // Wipes the password field and puts `text` in it; the next notification says so.
    void _replacePassword(const QString &text);
    // Notifies once the event loop has finished its current turn; calls before then are one.
    void _notifySoon();
    // Moves to a page along the page graph; a move off the graph is refused (and reported
    // in the log category), so a screen can never be reached by a road that does not exist.
    bool _setPage(InstallerPage to);
    // Starts an operation without waiting for it; whatever it raises is caught there.
    void _startDetached(QCoro::Task<> task);
    // Fetch the gateway version the vendor publishes; every failure is swallowed.
    QCoro::Task<> _loadCloudVersion();
    // The found list's row of the controller shows what these fresh facts say is on it.
    void _showOnList(const ControllerInfo &facts);
    // A check whose user has moved on (back to the list, or a newer check) changes nothing.
    bool _isCurrentCheck(quint64 generation) const { return !m_disposed && generation == m_checkGeneration; }
    void _abandonCheck();
    // The steps of a check (checkController): the probe's output into the log, a word on the
    // screen when the controller is slow to let us in, the probe's answer taken in (or the
    // error it comes to), and a failure shown or, for the factory password, kept.
    SshRunner::OutputCallback _checkOutput(quint64 generation, std::shared_ptr<bool> answered);
    void _sayWhenSlowToAnswer(quint64 generation, std::shared_ptr<bool> answered);
    std::optional<QeloError> _takeProbeAnswer(const QString &host, const SshResult &result);
    void _checkFailed(const QeloError &failure, bool silentAuthFailure, const QString &factoryKey);
    // The error banner tells of this error, in its sentence; or of none.
    void _showError(const QeloError &error);
    void _clearError();
    // Typed text as a message quotes it: a long one cut.
    static QString _shortened(const QString &typed);
    // Asks the home's name server for the name of a controller the scan found; its row shows it.
    QCoro::Task<> _nameFromHome(QString ip, QHostAddress server, quint64 scanGeneration);
    // Looks a typed name up and makes its address the target.
    QCoro::Task<> _useHostName(QString name);
    // The log's first line for a target typed as a name ("name -> address"), else nothing.
    QString _nameLine() const;
    // The key of the target in m_factoryRefused.
    QString _factoryKey() const;
    // The typed port as a number; none when the text names no port.
    std::optional<int> _typedPort() const;

    void _setStep(const QString &key, RunStepState state);
    // One piece of a running operation's output: into the log, through the markers, to the
    // screens.
    void _takeOutput(const QString &piece);
    // The same for a piece decoded where it was read, with the markers found in it there.
    void _takeOutput(const LogSpan &text, const StepMarks &marks);
    void _afterOutput(bool rowsMoved);
    // Moves the rows by the markers in one piece of output; whether it found any.
    bool _consume(QStringView piece);
    bool _moveRows(const StepMarks &marks);
    // The report without its log, which follows it, for this controller now; `ran` for a report
    // of an operation from the controller's record.
    QString _reportHead(InstallerOperation operation, bool success, const QString &message,
                        const std::optional<RunTimes> &ran = std::nullopt) const;

    QCoro::Task<QString> _fetchInstaller();
    QCoro::Task<> _refreshAfterOperation(InstallerOperation operation, int port);
    // The verification probe's facts, or the error that kept it from reading them.
    struct VerifyOutcome {
        std::optional<ControllerInfo> after;
        std::optional<QeloError> failure;
    };
    QCoro::Task<VerifyOutcome> _verify(int port);
    // The run on the controller (installer_controller_run.cpp).
    struct RunEnd {
        enum class Kind {
            unknown, // the application went away meanwhile
            ended, // with an exit status
            interrupted, // the controller rebooted, or its processes were killed
            notStarted, // its script never arrived whole, or it was never begun
            stopped, // the person stopped it
            outcomeUnknown, // its record there cannot be read
            stillRunning, // past the run's limit, or the person stopped waiting for it
            lostTrack, // no connection can be made without the user (a password, a key)
        };
        Kind kind = Kind::unknown;
        int exitStatus = -1;
        std::optional<QString> message; // the script's failure message, if it printed one
        bool noSpace = false; // the controller's disk was full as it ended
        std::optional<QeloError> cause; // lostTrack: why
    };
    static RunEnd::Kind _endKindOf(const QString &status);
    // What one operation sends to the controller to run there.
    struct RunRequest {
        InstallerOperation operation;
        QByteArray script;
        QStringList arguments;
    };
    struct RunFollow;
    struct FollowConnectionEnd {
        std::optional<QeloError> failure;
        int exitCode = -1;
    };
    QString _newRunId() const;
    // The running screen, laid out afresh for an operation.
    void _enterRunningPage(InstallerOperation operation);
    // Starts the script as a run on the controller and follows it to its end.
    QCoro::Task<RunEnd> _runOnController(QString host, int port, RunRequest request);
    // The first connection of a run: the starter's command, the script on its input, then the
    // follower; and the follower's alone, from the bytes taken so far.
    SshCommand _startCommand(const RunRequest &request, const QString &runId) const;
    SshCommand _followCommand(const RunFollow &follow) const;
    // The controller said the run began: the rows say so too.
    void _runHasStarted(RunFollow &follow);
    // A word of the current connection came: it lives (and the link is back). False once the
    // controller is disposed.
    bool _heardFrom(RunFollow &follow);
    // One connection that starts or follows the run, to its end or the link's.
    QCoro::Task<FollowConnectionEnd> _followConnection(QString host, int port, std::shared_ptr<RunFollow> follow,
                                                       SshCommand command, bool again);
    // Follows the run's log into this controller's log until the run ends, making the connection
    // afresh when it breaks, resuming at the byte where it broke. With `request`, the first
    // connection starts the run first (and starts it again, as a new run, while it is known
    // never to have begun); the controller's refusal to start it (another run holds it, the
    // script arrived damaged) and errors before anything reached it are raised.
    QCoro::Task<RunEnd> _followRun(QString host, int port, std::shared_ptr<RunFollow> follow,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::optional<RunRequest> request = std::nullopt);
    // The steps of that loop. A timer that shows, once the deadline has passed, that the run is
    // past its limit (the person then chooses to stop it or to stop waiting).
    std::unique_ptr<QTimer> _sayOverdueAt(std::chrono::steady_clock::time_point deadline);
    // The starter's answer on the connection that sent the script: raises what kept the run from
    // starting; true when an earlier start of this operation holds the controller, which is then
    // the run followed.
    bool _followsEarlierStart(RunFollow &follow, const FollowConnectionEnd &end) const;
    // The run never began: the next connection sends the script again, as a new run.
    void _startAfresh(RunFollow &follow);
    // The run's end, from the status the follower told; its last output taken in.
    RunEnd _runEnded(RunFollow &follow, const QString &status);
    // After a connection that did not tell the run's end: how the follow ends without it (the
    // person stopped waiting, a new connection needs the user, the run's limit has passed), or
    // none when the connection is made again.
    std::optional<RunEnd> _followGivenUp(const RunFollow &follow, const FollowConnectionEnd &end,
                                         std::chrono::steady_clock::time_point deadline) const;
    // The pause before connection `attempt` + 1 is made again.
    std::chrono::milliseconds _reconnectPause(int attempt) const;
    std::optional<QeloError> _starterRefusal(const QByteArray &said, int exitCode) const;
    QCoro::Task<> _finishRun(InstallerOperation operation, int port, RunEnd end);
    // The run was cut short on the controller (`why`): what is there now is read afresh.
    QCoro::Task<> _afterRunCutShort(InstallerOperation operation, int port, ErrorKind why);
    // A run found going on at a check: its screen, its rows rebuilt from its log's markers.
    QCoro::Task<> _attachToRun(LastRun run);
    // The whole log of a run that has ended, from its record; none when it cannot be read.
    QCoro::Task<std::optional<QString>> _fetchRunLog(QString runId);
    void _succeed(InstallerOperation operation, const QString &title, const QString &message);
    void _fail(InstallerOperation operation, const QString &message);
    // The technical account of a failure, for the engineering log; the user reads its sentence.
    void _logFailure(const QeloError &error);

    QVariant selectedValue() const;
    QVariant infoValue() const;
    QVariant cloudVersionValue() const;
    QVariant cloudRevisionValue() const;
    QVariant resultValue() const;
    QVariant errorValue() const;
    QVariant runningOperationValue() const;

    // What it was built with, the system's name servers filled in where none were given.
    const InstallerSettings m_settings;
    UrlOpener m_urlOpener;
    SshRunner *m_runner;
    ControllerScanner *m_scanner;
    InstallerPage m_page = InstallerPage::discovery;
    CandidateList *m_candidates;
    std::optional<ControllerCandidate> m_selected;
    bool m_scanning = false;
    bool m_scanFinished = false;
    int m_scanChecked = 0;
    int m_scanTotal = 0;
    QString m_manualAddress;
    QString m_resolvingName;
    QString m_targetName;
    quint64 m_resolveGeneration = 0;
    QString m_port;
    QString m_username;
    QString m_password;
    bool m_passwordReplaced = false;
    bool m_needsPassword = false;
    // The controllers (address and SSH port) that refused the factory password in this run. What
    // one controller refused says nothing of another: each is tried with it once.
    QSet<QString> m_factoryRefused;
    bool m_busy = false;
    bool m_slowToAnswer = false;
    std::optional<ControllerInfo> m_info;
    std::optional<QString> m_cloudVersion;
    std::optional<QString> m_cloudRevision;
    StepList *m_steps;
    EngineeringLog m_log;
    std::optional<OperationResult> m_result;
    std::optional<QString> m_error;
    ErrorKind m_errorKind = ErrorKind::unclassified;
    bool m_reconnecting = false;
    std::optional<InstallerOperation> m_runningOperation;
    qint64 m_runAgeAtStart = 0;
    // The run the running screen follows, the cancel switch of its current connection, and the
    // person's choices past its limit.
    QString m_runId;
    std::shared_ptr<std::atomic<bool>> m_runCancel;
    bool m_runOverdue = false;
    bool m_leaveRun = false;
    bool m_stoppingRun = false;
    bool m_reinstalling = false;

    struct ListenerEntry {
        ListenerId id;
        Listener callback;
    };
    std::vector<ListenerEntry> m_listeners;
    ListenerId m_nextListenerId = 1;
    bool m_disposed = false;
    bool m_notifyPending = false;
    quint64 m_checkGeneration = 0;
    quint64 m_scanGeneration = 0;
};

} // namespace qelo
