// An operation's run on the controller: its script sent whole and started there on its own, then
// followed from a byte offset, across broken connections, to its end. The controller finishes
// what it started whatever becomes of this PC; the application only watches, and stops the run
// only when the person asks it to.
#include "core/installer_controller.h"

#include "core/errors.h"
#include "core/installer_controller_rows.h"
#include "core/operation_table.h"
#include "core/remote_scripts.h"
#include "core/run_output.h"
#include "core/user_texts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(lcRun, "qelo.run", QtWarningMsg)

namespace qelo {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A script that never reached the controller whole is sent again, as a run of its own, this
// many times in all.
constexpr int kMostStarts = 3;

// What the starter and the follower say on their error stream.
const QByteArray kStatusLine = "QELO_RUN_STATUS=";
const QByteArray kMessageLine = "QELO_RUN_MESSAGE=";
const QByteArray kNoSpaceLine = "QELO_RUN_NOSPACE";
const QByteArray kStartedLine = "QELO_RUN=started";
const QByteArray kReceivedLine = "QELO_RUN=received";
const QByteArray kAgainLine = "QELO_RUN=again";
const QByteArray kBusyLine = "QELO_RUN=busy ";
const QByteArray kStopLine = "QELO_STOP=";

// Errors after which a connection cannot be made again by waiting: the user must act first.
bool _needsTheUser(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::loginRefused:
    case ErrorKind::passwordLoginOff:
    case ErrorKind::secondFactorRequired:
    case ErrorKind::hostKeyChanged:
    case ErrorKind::noCommonAlgorithm:
    case ErrorKind::commandRefused:
        return true;
    default:
        return false;
    }
}

// Errors of the start after which the command may have begun on the controller: only a look
// there tells whether the run exists.
bool _mayHaveStarted(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::connectionLost:
    case ErrorKind::scriptCutOff:
    case ErrorKind::runLimit:
    case ErrorKind::cancelled:
        return true;
    default:
        return false;
    }
}

// The value of the first line of `text` that begins with `key`, without its line end. Lines end
// at line feeds only: what the controller says never holds one inside a value.
std::optional<QString> _lineValue(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size())).trimmed();
    }
    return std::nullopt;
}

bool _hasLine(const QByteArray &text, const QByteArray &key)
{
    return _lineValue(text, key).has_value();
}

// Takes the log out of a follower's output stream: what comes before its line "QELO_FOLLOW=N"
// is the login's own (a greeting of root's shell start-up files).
class LogStream {
public:
    // The log's bytes in `piece`.
    QByteArray take(const QByteArray &piece)
    {
        if (m_inLog)
            return piece;
        m_before += piece;
        const qsizetype marker = m_before.indexOf("QELO_FOLLOW=");
        const qsizetype end = marker < 0 ? -1 : m_before.indexOf('\n', marker);
        if (end < 0) {
            // A greeting has no business being long: keep what could still hold the line.
            if (m_before.size() > 65536)
                m_before.remove(0, m_before.size() - 64);
            return {};
        }
        m_inLog = true;
        const QByteArray log = m_before.mid(end + 1);
        m_before.clear();
        return log;
    }

private:
    bool m_inLog = false;
    QByteArray m_before;
};

} // namespace

// Everything one follow keeps across its connections.
struct InstallerController::RunFollow {
    InstallerOperation operation = InstallerOperation::install;
    QString runId;
    // The runs this operation has started; one of them may hold the controller.
    QStringList startedIds;
    qint64 offset = 0; // bytes of the log taken so far: where the next connection resumes
    // Decodes and scans the log on the connection's own thread; a character split by a broken
    // connection is completed by the next.
    RunOutputReader output;
    bool started = false; // the controller said the run began (or its log grew)
    bool poll = false; // the follower reads the log in rounds: the run's supervisor is gone

    // Of the current connection.
    LogStream stream; // read on the connection's own thread
    QByteArray control; // the error stream
    bool heard = false;
    bool received = false; // the starter has the whole script
    Clock::time_point lastHeard = Clock::now();
};

InstallerController::RunEnd::Kind InstallerController::_endKindOf(const QString &status)
{
    bool isNumber = false;
    status.toInt(&isNumber);
    if (isNumber)
        return RunEnd::Kind::ended;
    if (status == QLatin1String("interrupted"))
        return RunEnd::Kind::interrupted;
    if (status == QLatin1String("notstarted") || status == QLatin1String("missing"))
        return RunEnd::Kind::notStarted;
    if (status == QLatin1String("stopped"))
        return RunEnd::Kind::stopped;
    // "unknown", or a word of a later version: the outcome is not known here.
    return RunEnd::Kind::outcomeUnknown;
}

QString InstallerController::_newRunId() const
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.clock().time_since_epoch()).count());
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss-"))
        + QString::number(QRandomGenerator::system()->generate() & 0xFFFFFF, 16).rightJustified(6, QLatin1Char('0'));
}

// The starter's refusal, as an error: another run holds the controller, the script arrived
// damaged, or the controller would not start it. None when it started the run (or said nothing).
std::optional<QeloError> InstallerController::_starterRefusal(const QByteArray &said, int exitCode) const
{
    if (said.isEmpty() || _hasLine(said, kStartedLine))
        return std::nullopt;
    if (const auto busy = _lineValue(said, kBusyLine)) {
        // The holder's ID, operation and start, as the controller keeps them.
        const QStringList parts = busy->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::optional<QString> label;
        if (const auto holder = operationNamed(parts.value(1)))
            label = describe(*holder).label;
        const qint64 seconds = parts.value(2).toLongLong();
        return QeloError(ErrorKind::controllerBusy,
                         QStringLiteral("Another run holds the controller's lock: %1").arg(*busy),
                         busyHolder(label, seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds) : QDateTime()));
    }
    if (_hasLine(said, "QELO_RUN=corrupt"))
        return QeloError(ErrorKind::runNotStarted,
                         QStringLiteral("The script arrived at the controller damaged or "
                                        "incomplete; nothing was started"));
    if (_hasLine(said, "QELO_RUN=refused no space"))
        return QeloError(ErrorKind::controllerDiskFull,
                         QStringLiteral("The controller had no room to keep the script; nothing was started"));
    if (const auto refused = _lineValue(said, "QELO_RUN=refused"))
        return QeloError(
            ErrorKind::commandRefused,
            QStringLiteral("The controller did not start the run (exit status %1): %2").arg(exitCode).arg(*refused));
    return std::nullopt;
}

SshCommand InstallerController::_startCommand(const RunRequest &request, const QString &runId) const
{
    // The script goes on the input of the starter, which checks it whole, starts it on its own
    // there and then, on the same connection, follows its log from the first byte. The starter
    // speaks on the error stream: the output stream carries the log alone.
    const QByteArray sha = QCryptographicHash::hash(request.script, QCryptographicHash::Sha256).toHex();
    QStringList starterArguments{QStringLiteral("qelo-start"), runId, QString::number(request.script.size()),
                                 QString::fromLatin1(sha), describe(request.operation).name};
    starterArguments += request.arguments;
    SshCommand command;
    command.command = RemoteScripts::shellCommand(RemoteScripts::runStart(), starterArguments)
        + QStringLiteral(" 1>&2 && ")
        + RemoteScripts::shellCommand(RemoteScripts::runFollow(),
                                      {QStringLiteral("qelo-follow"), runId, QStringLiteral("0")});
    command.input = request.script;
    return command;
}

SshCommand InstallerController::_followCommand(const RunFollow &follow) const
{
    QStringList arguments{QStringLiteral("qelo-follow"), follow.runId, QString::number(follow.offset)};
    if (follow.poll)
        arguments.append(QStringLiteral("poll"));
    SshCommand command;
    command.command = RemoteScripts::shellCommand(RemoteScripts::runFollow(), arguments);
    return command;
}

QCoro::Task<InstallerController::RunEnd> InstallerController::_runOnController(QString host, int port,
                                                                               RunRequest request)
{
    auto follow = std::make_shared<RunFollow>();
    follow->operation = request.operation;
    follow->runId = _newRunId();
    auto run = _followRun(host, port, follow, Clock::now() + m_settings.operationRunLimit, std::move(request));
    co_return co_await std::move(run);
}

bool InstallerController::_heardFrom(RunFollow &follow)
{
    follow.lastHeard = Clock::now();
    follow.heard = true;
    if (m_disposed)
        return false;
    if (m_reconnecting) {
        m_reconnecting = false;
        _notifySoon();
    }
    return true;
}

void InstallerController::_runHasStarted(RunFollow &follow)
{
    if (follow.started)
        return;
    follow.started = true;
    qCDebug(lcRun) << "the run" << follow.runId << "started";
    // What the controller now does; until it said so, nothing had changed there.
    _setStep(kControllerStep, RunStepState::done);
    if (describe(follow.operation).backsUpFirst)
        _setStep(kBackupStep, RunStepState::running);
    _setStep(kApplyStep, RunStepState::running);
    _notify();
}

QCoro::Task<InstallerController::FollowConnectionEnd> InstallerController::_followConnection(
    QString host, int port, std::shared_ptr<RunFollow> follow, SshCommand command, bool again)
{
    QPointer<InstallerController> self(this);
    follow->control.clear();
    follow->stream = LogStream();
    follow->heard = false;
    follow->received = false;
    follow->lastHeard = Clock::now();
    auto cancel = std::make_shared<std::atomic<bool>>(m_leaveRun);
    m_runCancel = cancel;

    // A connection that went quiet (the link down, the controller gone) is given up: its own
    // probes would notice only after half a minute. Quiet counts from its first word: the
    // connection and the login have limits of their own (a controller may be slow to let us in),
    // and while the script is on its way the starter has nothing to say.
    const auto sendAllowance =
        std::chrono::milliseconds(command.input.size() * 1000 / m_settings.runSlowLinkBytesPerSecond);
    QTimer watchdog;
    watchdog.setInterval(m_settings.runQuietCheckEvery);
    QObject::connect(&watchdog, &QTimer::timeout,
                     [follow, cancel, sendAllowance, quietLimit = m_settings.runQuietLimit] {
                         if (!follow->heard)
                             return;
                         const auto allowed = quietLimit + (follow->received || follow->started ? 0ms : sendAllowance);
                         if (Clock::now() - follow->lastHeard > allowed)
                             cancel->store(true);
                     });
    watchdog.start();

    // The connection that starts the run follows it too: both end with the run, or with the link.
    command.timeout = m_settings.runFollowConnectionLimit;
    if (again)
        command.connectTimeout = m_settings.runReconnectTimeout;
    command.cancel = cancel;
    command.deadPeerWatch = m_settings.runDeadPeerWatch;
    // The log's bytes are picked out, decoded and scanned on the connection's own thread; this
    // loop only takes in finished pieces, in their order.
    command.prepare = [self, follow](SshStream stream, const QByteArray &piece) -> std::function<void()> {
        if (stream == SshStream::errors) {
            return [self, follow, piece] {
                if (!self || !self->_heardFrom(*follow))
                    return;
                follow->control += piece;
                if (!follow->received && follow->control.contains(kReceivedLine))
                    follow->received = true;
                if (!follow->started && follow->control.contains(kStartedLine))
                    self->_runHasStarted(*follow);
            };
        }
        const QByteArray log = follow->stream.take(piece);
        if (log.isEmpty()) {
            return [self, follow] {
                if (self)
                    self->_heardFrom(*follow);
            };
        }
        return [self, follow, size = log.size(), output = follow->output.read(log)] {
            if (!self || !self->_heardFrom(*follow))
                return;
            follow->offset += size;
            self->_runHasStarted(*follow);
            self->_takeOutput(output.text, output.marks);
        };
    };

    FollowConnectionEnd end;
    try {
        auto run = m_runner->runCommand(host, port, m_username, m_password, std::move(command));
        end.exitCode = (co_await std::move(run)).exitCode;
    } catch (const std::exception &e) {
        end.failure = errorOf(e);
    }
    co_return end;
}

std::unique_ptr<QTimer> InstallerController::_sayOverdueAt(Clock::time_point deadline)
{
    auto overdue = std::make_unique<QTimer>();
    overdue->setSingleShot(true);
    QObject::connect(overdue.get(), &QTimer::timeout, this, [this] {
        if (!m_runOverdue) {
            m_runOverdue = true;
            _notify();
        }
    });
    overdue->start(std::max<std::chrono::milliseconds>(
        0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
    return overdue;
}

bool InstallerController::_followsEarlierStart(RunFollow &follow, const FollowConnectionEnd &end) const
{
    qCDebug(lcRun) << "the start of" << follow.runId << "said" << follow.control.left(300);
    if (auto refusal = _starterRefusal(follow.control, end.exitCode)) {
        // Held by a start of this very operation that reached the controller although its
        // answer did not reach us: that one is followed.
        const QStringList busy = _lineValue(follow.control, kBusyLine).value_or(QString()).split(QLatin1Char(' '));
        if (refusal->kind() == ErrorKind::controllerBusy && follow.startedIds.contains(busy.value(0))) {
            follow.runId = busy.value(0);
            return true;
        }
        throw *refusal;
    }
    // Nothing reached the controller's shell: nothing can have started.
    if (end.failure && !follow.started && !_mayHaveStarted(end.failure->kind()))
        throw *end.failure;
    return false;
}

void InstallerController::_startAfresh(RunFollow &follow)
{
    qCInfo(lcRun) << "the run" << follow.runId << "never started; its script is sent again";
    follow.runId = _newRunId();
    follow.offset = 0;
    follow.output = RunOutputReader();
}

InstallerController::RunEnd InstallerController::_runEnded(RunFollow &follow, const QString &status)
{
    if (const QString rest = follow.output.finish(); !rest.isEmpty())
        _takeOutput(rest);
    RunEnd run;
    run.kind = _endKindOf(status);
    run.exitStatus = status.toInt();
    run.message = _lineValue(follow.control, kMessageLine);
    run.noSpace = _hasLine(follow.control, kNoSpaceLine);
    return run;
}

std::optional<InstallerController::RunEnd> InstallerController::_followGivenUp(const RunFollow &follow,
                                                                               const FollowConnectionEnd &end,
                                                                               Clock::time_point deadline) const
{
    RunEnd run;
    run.kind = RunEnd::Kind::stillRunning;
    if (m_leaveRun)
        return run;
    if (end.failure) {
        qCInfo(lcRun) << "following" << follow.runId << "broke off at byte" << follow.offset << ":"
                      << end.failure->text();
        if (_needsTheUser(end.failure->kind())) {
            run.kind = RunEnd::Kind::lostTrack;
            run.cause = end.failure;
            return run;
        }
    } else {
        qCInfo(lcRun) << "the follower of" << follow.runId << "ended without a status, exit status" << end.exitCode;
    }
    if (Clock::now() >= deadline)
        return run;
    return std::nullopt;
}

std::chrono::milliseconds InstallerController::_reconnectPause(int attempt) const
{
    const auto &pauses = m_settings.runReconnectPauses;
    return pauses.isEmpty() ? std::chrono::milliseconds(0) : pauses[std::min<qsizetype>(attempt, pauses.size() - 1)];
}

QCoro::Task<InstallerController::RunEnd> InstallerController::_followRun(QString host, int port,
                                                                         std::shared_ptr<RunFollow> follow,
                                                                         Clock::time_point deadline,
                                                                         std::optional<RunRequest> request)
{
    QPointer<InstallerController> self(this);
    const std::unique_ptr<QTimer> overdue = _sayOverdueAt(deadline);
    bool startNow = request.has_value();
    int starts = 0;
    int attempt = 0;
    for (;;) {
        const bool starting = std::exchange(startNow, false);
        m_runId = follow->runId;
        SshCommand command = starting ? _startCommand(*request, follow->runId) : _followCommand(*follow);
        if (starting) {
            ++starts;
            follow->startedIds.append(follow->runId);
        }
        auto connection = _followConnection(host, port, follow, std::move(command), attempt > 0);
        const FollowConnectionEnd end = co_await std::move(connection);
        if (!self || m_disposed)
            co_return RunEnd{};

        if (starting && _followsEarlierStart(*follow, end))
            continue;
        if (const auto status = _lineValue(follow->control, kStatusLine)) {
            // A run that never began changed nothing: its script is sent again, a new run.
            if (_endKindOf(*status) == RunEnd::Kind::notStarted && !follow->started && request && starts < kMostStarts
                && Clock::now() < deadline && !m_leaveRun) {
                _startAfresh(*follow);
                startNow = true;
                continue;
            }
            co_return _runEnded(*follow, *status);
        }
        if (_hasLine(follow->control, kAgainLine)) {
            // The run's supervisor is gone while its script lives on: read in rounds from here.
            follow->poll = true;
            continue;
        }
        if (const std::optional<RunEnd> givenUp = _followGivenUp(*follow, end, deadline))
            co_return *givenUp;

        if (!std::exchange(m_reconnecting, true))
            _notify();
        co_await QCoro::sleepFor(_reconnectPause(attempt++));
        if (!self || m_disposed)
            co_return RunEnd{};
    }
}

void InstallerController::stopWaiting()
{
    if (m_page != InstallerPage::running || m_leaveRun)
        return;
    qCInfo(lcRun) << "the person stopped waiting for" << m_runId;
    m_leaveRun = true;
    if (m_runCancel)
        m_runCancel->store(true);
}

QCoro::Task<> InstallerController::stopRun()
{
    if (m_page != InstallerPage::running || m_stoppingRun || m_runId.isEmpty())
        co_return;
    const QString runId = m_runId;
    const int port = targetPort();
    m_stoppingRun = true;
    m_log.appendLine(stoppingRunLine());
    _notify();

    QPointer<InstallerController> self(this);
    auto answer = std::make_shared<QByteArray>();
    SshCommand command;
    command.command = RemoteScripts::shellCommand(RemoteScripts::runStop(), {QStringLiteral("qelo-stop"), runId});
    command.timeout = m_settings.runStopTimeout;
    command.onBytes = [answer](SshStream, const QByteArray &piece) {
        *answer += piece;
    };
    std::optional<QeloError> failure;
    try {
        auto stop = m_runner->runCommand(targetIp(), port, m_username, m_password, std::move(command));
        co_await std::move(stop);
    } catch (const std::exception &e) {
        failure = errorOf(e);
    }
    if (!self || m_disposed)
        co_return;
    const auto said = _lineValue(*answer, kStopLine);
    qCInfo(lcRun) << "stopping" << runId << "said" << said.value_or(QStringLiteral("nothing"));
    if (said && (*said == QLatin1String("stopped") || *said == QLatin1String("over")))
        co_return; // the follower tells the end, which the controller has recorded by now
    m_stoppingRun = false;
    const QeloError error = failure.value_or(
        QeloError(said == QLatin1String("nospace") ? ErrorKind::runDiskFull : ErrorKind::commandRefused,
                  QStringLiteral("The controller did not stop the run %1: %2")
                      .arg(runId, said.value_or(QStringLiteral("no answer")))));
    _logFailure(error);
    _showError(error);
    _notify();
}

QCoro::Task<> InstallerController::_finishRun(InstallerOperation operation, int port, RunEnd end)
{
    m_runOverdue = false;
    m_stoppingRun = false;
    m_leaveRun = false;
    m_runCancel.reset();
    if (m_reconnecting) {
        m_reconnecting = false;
        _notify();
    }
    if (end.noSpace)
        _logFailure(QeloError(ErrorKind::runDiskFull,
                              QStringLiteral("The controller's disk was full as the run ended: the script's output "
                                             "and its records may have been cut short")));
    switch (end.kind) {
    case RunEnd::Kind::ended:
        if (end.exitStatus != 0) {
            QString message;
            if (end.message && !end.message->isEmpty())
                message = *end.message;
            else if (end.noSpace)
                message = friendlySshError(QeloError(ErrorKind::runDiskFull, QString()));
            else
                message = friendlySshError(QeloError(ErrorKind::runFailed, QString(), QString::number(end.exitStatus)));
            _fail(operation, message);
            co_return;
        }
        _setStep(kBackupStep, RunStepState::done);
        _setStep(kApplyStep, RunStepState::done);
        _setStep(kVerifyStep, RunStepState::running);
        _notify();
        co_await _refreshAfterOperation(operation, port);
        co_return;
    case RunEnd::Kind::interrupted:
        co_await _afterRunCutShort(operation, port, end.noSpace ? ErrorKind::runDiskFull : ErrorKind::runInterrupted);
        co_return;
    case RunEnd::Kind::stopped:
        co_await _afterRunCutShort(operation, port, ErrorKind::runStopped);
        co_return;
    case RunEnd::Kind::outcomeUnknown:
        co_await _afterRunCutShort(operation, port, ErrorKind::runOutcomeUnknown);
        co_return;
    case RunEnd::Kind::notStarted:
        _fail(operation, friendlySshError(QeloError(ErrorKind::runNotStarted, QString())));
        co_return;
    case RunEnd::Kind::lostTrack:
    case RunEnd::Kind::stillRunning:
    case RunEnd::Kind::unknown:
        break;
    }
    if (end.cause)
        _logFailure(*end.cause);
    const QString message = stillRunningMessage(end.cause ? std::optional(friendlySshError(*end.cause)) : std::nullopt);
    m_steps->replaceState(RunStepState::running, RunStepState::waiting);
    m_result =
        OperationResult{false, stillRunningTitle(), message, _reportHead(operation, false, message), m_log.text()};
    _setPage(InstallerPage::complete);
    _notify();
}

QCoro::Task<> InstallerController::_afterRunCutShort(InstallerOperation operation, int port, ErrorKind why)
{
    const QString cutShort = friendlySshError(QeloError(why, QString()));
    m_steps->replaceState(RunStepState::running, RunStepState::failed);
    _setStep(kVerifyStep, RunStepState::running);
    _notify();

    QPointer<InstallerController> self(this);
    auto verify = _verify(port);
    const VerifyOutcome outcome = co_await std::move(verify);
    if (!self || m_disposed)
        co_return;
    // What is on the controller now; none when it could not be read, so that the way back checks
    // it afresh.
    m_info = outcome.after;
    if (!outcome.after) {
        _setStep(kVerifyStep, RunStepState::failed);
        _logFailure(*outcome.failure);
        _fail(operation, cutShortMessage(cutShort, friendlySshError(*outcome.failure)));
        co_return;
    }
    _setStep(kVerifyStep, RunStepState::done);
    _showOnList(*outcome.after);
    _fail(operation, cutShortMessage(cutShort, std::nullopt));
}

QCoro::Task<> InstallerController::_attachToRun(LastRun run)
{
    const InstallerOperation operation = operationNamed(run.operation).value_or(InstallerOperation::install);
    const int port = targetPort();
    const QString host = targetIp();
    qCInfo(lcRun) << "attaching to the run" << run.id << "that still goes on" << host;

    _enterRunningPage(operation);
    // An age not known (the run began before the controller's last boot) counts from now.
    m_runAgeAtStart = std::max<qint64>(run.ageSeconds, 0);
    auto follow = std::make_shared<RunFollow>();
    follow->operation = operation;
    follow->runId = run.id;
    // Whoever started it got this far; the markers in its log move the rest.
    _setStep(kDownloadStep, RunStepState::done);
    _runHasStarted(*follow);

    // The run's limit counts from its start, as the controller measured it.
    const auto age = std::chrono::seconds(std::max<qint64>(run.ageSeconds, 0));
    QPointer<InstallerController> self(this);
    auto followed =
        _followRun(host, port, follow,
                   Clock::now() + std::max<std::chrono::milliseconds>(0ms, m_settings.operationRunLimit - age));
    const RunEnd end = co_await std::move(followed);
    if (!self || m_disposed)
        co_return;
    co_await _finishRun(operation, port, end);
}

QCoro::Task<std::optional<QString>> InstallerController::_fetchRunLog(QString runId)
{
    const int port = targetPort();
    auto log = std::make_shared<QByteArray>();
    auto control = std::make_shared<QByteArray>();
    auto stream = std::make_shared<LogStream>();
    SshCommand command;
    // Read in rounds: an ended run's log is printed at once, whatever the controller's tail does.
    command.command = RemoteScripts::shellCommand(
        RemoteScripts::runFollow(),
        {QStringLiteral("qelo-follow"), runId, QStringLiteral("0"), QStringLiteral("poll")});
    command.timeout = m_settings.runLogFetchTimeout;
    command.onBytes = [log, control, stream](SshStream which, const QByteArray &piece) {
        if (which == SshStream::output)
            *log += stream->take(piece);
        else
            *control += piece;
    };
    try {
        auto fetch = m_runner->runCommand(targetIp(), port, m_username, m_password, std::move(command));
        co_await std::move(fetch);
    } catch (const std::exception &e) {
        qCInfo(lcRun) << "the log of" << runId << "could not be fetched:" << errorText(e);
        co_return std::nullopt;
    }
    if (!_lineValue(*control, kStatusLine))
        co_return std::nullopt;
    co_return QString::fromUtf8(*log);
}

} // namespace qelo
