// An operation's run on the controller: its script sent whole and started there on its own, then
// followed from a byte offset, across broken connections, to its end. The controller finishes
// what it started whatever becomes of this PC; the application only watches.
#include "core/installer_controller.h"

#include "core/errors.h"
#include "core/installer_controller_rows.h"
#include "core/operation_table.h"
#include "core/remote_scripts.h"
#include "core/run_output.h"
#include "core/text_rules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(lcRun, "qelo.run")

namespace qelo {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Pauses between attempts to make a run's connection afresh (InstallerSettings has its limits).
constexpr std::chrono::milliseconds kReconnectPauses[] = {250ms, 500ms, 1s};

// What the follower says on its error stream.
const QByteArray kStatusLine = "QELO_RUN_STATUS=";
const QByteArray kMessageLine = "QELO_RUN_MESSAGE=";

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

// The value of the first line of `text` that begins with `key`, without its line end.
std::optional<QString> _lineValue(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size())).trimmed();
    }
    return std::nullopt;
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

// Everything one follow keeps across its connections.
struct FollowState {
    qint64 offset = 0; // bytes of the log taken so far: where the next connection resumes
    RunOutputReader output; // a character split by a broken connection is completed by the next
    LogStream stream; // of the current connection
    QByteArray control; // the follower's error stream of the current connection
    Clock::time_point lastHeard = Clock::now();
};

} // namespace

QString InstallerController::_newRunId() const
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count());
    return now.toString(QStringLiteral("yyyyMMdd-HHmmss-"))
        + QString::number(QRandomGenerator::system()->generate() & 0xFFFFFF, 16).rightJustified(6, QLatin1Char('0'));
}

// The starter's refusal, as an error: another run holds the controller, the script arrived
// damaged, or the controller would not start it. None when it started the run (or said nothing).
std::optional<QeloError> InstallerController::_starterRefusal(const QByteArray &said, int exitCode) const
{
    if (said.isEmpty() || _lineValue(said, "QELO_RUN=started"))
        return std::nullopt;
    if (const auto busy = _lineValue(said, "QELO_RUN=busy ")) {
        // The holder's ID, operation and start, as the controller keeps them.
        const QStringList parts = busy->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString what = QStringLiteral("другая операция");
        if (parts.size() >= 2) {
            if (const auto holder = operationNamed(parts[1]))
                what = QStringLiteral("«") + describe(*holder).label + QStringLiteral("»");
        }
        if (parts.size() >= 3) {
            if (const qint64 seconds = parts[2].toLongLong(); seconds > 0)
                what += QStringLiteral(", начата ")
                    + QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy в HH:mm"));
        }
        return QeloError(ErrorKind::controllerBusy,
                         QStringLiteral("Another run holds the controller's lock: %1").arg(*busy), what);
    }
    if (_lineValue(said, "QELO_RUN=corrupt"))
        return QeloError(ErrorKind::runNotStarted,
                         QStringLiteral("The script arrived at the controller damaged or "
                                        "incomplete; nothing was started"));
    if (_lineValue(said, "QELO_RUN=refused no space"))
        return QeloError(ErrorKind::controllerDiskFull,
                         QStringLiteral("The controller had no room to keep the script; nothing was started"));
    if (const auto refused = _lineValue(said, "QELO_RUN=refused"))
        return QeloError(
            ErrorKind::commandRefused,
            QStringLiteral("The controller did not start the run (exit status %1): %2").arg(exitCode).arg(*refused));
    return std::nullopt;
}

QCoro::Task<InstallerController::RunEnd> InstallerController::_runOnController(QString host, int port,
                                                                               InstallerOperation operation,
                                                                               QByteArray script, QStringList arguments)
{
    // The script goes on the input of the starter, which checks it whole, starts it on its own
    // there and then, on the same connection, follows its log from the first byte. The
    // controller finishes the run by itself, whatever becomes of this PC; the run's limit only
    // bounds how long we follow it.
    const QString runId = _newRunId();
    const QByteArray sha = QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex();
    QStringList starterArguments{QStringLiteral("qelo-start"), runId, QString::number(script.size()),
                                 QString::fromLatin1(sha), describe(operation).name};
    starterArguments += arguments;
    RunStart start;
    // The starter speaks on the error stream: the output stream carries the log alone.
    start.command = RemoteScripts::shellCommand(RemoteScripts::runStart(), starterArguments)
        + QStringLiteral(" 1>&2 && ")
        + RemoteScripts::shellCommand(RemoteScripts::runFollow(),
                                      {QStringLiteral("qelo-follow"), runId, QStringLiteral("0")});
    start.input = std::move(script);
    auto follow = _followRun(host, port, runId, Clock::now() + m_runLimit, std::move(start));
    co_return co_await std::move(follow);
}

QCoro::Task<InstallerController::RunEnd> InstallerController::_followRun(QString host, int port, QString runId,
                                                                         Clock::time_point deadline,
                                                                         std::optional<RunStart> start)
{
    QPointer<InstallerController> self(this);
    auto state = std::make_shared<FollowState>();
    int attempt = 0;
    for (;;) {
        state->control.clear();
        state->stream = LogStream();
        state->lastHeard = Clock::now();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // A connection that went quiet (the link down, the controller gone) is given up: its own
        // probes would notice only after half a minute. The starter's connection is quiet while
        // the script is sent: it is left to its own limits.
        QTimer watchdog;
        watchdog.setInterval(1s);
        const bool starting = start.has_value();
        QObject::connect(&watchdog, &QTimer::timeout, [state, cancel, starting, quietLimit = m_runQuietLimit] {
            const bool started = !starting || state->control.contains("QELO_RUN=started");
            if (started && Clock::now() - state->lastHeard > quietLimit)
                cancel->store(true);
        });
        watchdog.start();

        SshCommand command;
        if (start) {
            command.command = start->command;
            command.input = std::move(start->input);
        } else {
            command.command = RemoteScripts::shellCommand(
                RemoteScripts::runFollow(), {QStringLiteral("qelo-follow"), runId, QString::number(state->offset)});
        }
        start.reset();
        command.timeout = std::max<std::chrono::milliseconds>(
            1s, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (attempt > 0)
            command.connectTimeout = m_runReconnectTimeout;
        command.cancel = cancel;
        // The log's bytes are picked out, decoded and scanned on the connection's own thread;
        // this loop only takes in finished pieces.
        command.prepare = [self, state](int stream, const QByteArray &piece) -> std::function<void()> {
            if (stream != 0)
                return [state, piece] {
                    state->lastHeard = Clock::now();
                    state->control += piece;
                };
            const QByteArray log = state->stream.take(piece);
            if (log.isEmpty())
                return [state] {
                    state->lastHeard = Clock::now();
                };
            return [self, state, size = log.size(), output = state->output.read(log)] {
                state->lastHeard = Clock::now();
                state->offset += size;
                if (!self || self->m_disposed)
                    return;
                if (self->m_reconnecting) {
                    self->m_reconnecting = false;
                    self->_notifySoon();
                }
                self->_takeOutput(output.text, output.marks);
            };
        };

        std::optional<QeloError> failure;
        int exitCode = -1;
        try {
            auto follow = m_runner->runCommand(host, port, m_username, m_password, std::move(command));
            exitCode = (co_await std::move(follow)).exitCode;
        } catch (const std::exception &e) {
            failure = errorOf(e);
        }
        watchdog.stop();
        if (!self || m_disposed)
            co_return RunEnd{};

        if (starting) {
            qCInfo(lcRun) << "the start of" << runId << "said" << state->control.left(300);
            if (auto refusal = _starterRefusal(state->control, exitCode))
                throw *refusal;
            // Nothing reached the controller's shell: nothing can have started.
            if (failure && !state->control.contains("QELO_RUN=started") && !_mayHaveStarted(failure->kind()))
                throw *failure;
        }
        if (const auto status = _lineValue(state->control, kStatusLine)) {
            if (const QString rest = state->output.finish(); !rest.isEmpty())
                _takeOutput(rest);
            RunEnd end;
            end.message = _lineValue(state->control, kMessageLine);
            bool isNumber = false;
            const int number = status->toInt(&isNumber);
            if (isNumber) {
                end.kind = RunEnd::Kind::ended;
                end.exitStatus = number;
            } else if (*status == QLatin1String("interrupted")) {
                end.kind = RunEnd::Kind::interrupted;
            } else if (*status == QLatin1String("missing")) {
                end.kind = RunEnd::Kind::notStarted;
            }
            if (end.kind != RunEnd::Kind::unknown)
                co_return end;
        }
        if (failure) {
            qCInfo(lcRun) << "following" << runId << "broke off at byte" << state->offset << ":" << failure->text();
            if (_needsTheUser(failure->kind())) {
                RunEnd end;
                end.kind = RunEnd::Kind::lostTrack;
                end.cause = failure;
                co_return end;
            }
        } else {
            qCInfo(lcRun) << "the follower of" << runId << "ended without a status, exit status" << exitCode;
        }
        if (Clock::now() >= deadline) {
            RunEnd end;
            end.kind = RunEnd::Kind::stillRunning;
            co_return end;
        }
        if (!m_reconnecting) {
            m_reconnecting = true;
            _notify();
        }
        const auto pause = kReconnectPauses[std::min<std::size_t>(attempt, std::size(kReconnectPauses) - 1)];
        ++attempt;
        co_await QCoro::sleepFor(pause);
        if (!self || m_disposed)
            co_return RunEnd{};
    }
}

QCoro::Task<> InstallerController::_finishRun(InstallerOperation operation, int port, RunEnd end)
{
    if (m_reconnecting) {
        m_reconnecting = false;
        _notify();
    }
    switch (end.kind) {
    case RunEnd::Kind::ended:
        if (end.exitStatus != 0) {
            _fail(operation,
                  end.message.value_or(QStringLiteral("Операция завершилась с кодом ") + QString::number(end.exitStatus)
                                       + QLatin1Char('.')));
            co_return;
        }
        _setStep(kBackupStep, RunStepState::done);
        _setStep(kApplyStep, RunStepState::done);
        _setStep(kVerifyStep, RunStepState::running);
        _notify();
        co_await _refreshAfterOperation(operation, port);
        co_return;
    case RunEnd::Kind::interrupted:
        co_await _afterInterruption(operation, port);
        co_return;
    case RunEnd::Kind::notStarted:
        _fail(operation, friendlySshError(QeloError(ErrorKind::runNotStarted, QString()), m_factoryPassword));
        co_return;
    case RunEnd::Kind::lostTrack:
    case RunEnd::Kind::stillRunning:
    case RunEnd::Kind::unknown:
        break;
    }
    QString message = QStringLiteral("Операция всё ещё идёт на контроллере и закончится сама — её результат будет "
                                     "виден при следующей проверке контроллера.");
    if (end.cause) {
        _logFailure(*end.cause);
        message += QStringLiteral(" Следить за ней отсюда сейчас не получается: ")
            + friendlySshError(*end.cause, m_factoryPassword);
    }
    m_steps->replaceState(RunStepState::running, RunStepState::waiting);
    m_result = OperationResult{false, QStringLiteral("Операция ещё идёт"), message,
                               _reportHead(operation, false, message), m_log.text()};
    _setPage(InstallerPage::complete);
    _notify();
}

QCoro::Task<> InstallerController::_afterInterruption(InstallerOperation operation, int port)
{
    const QString interrupted =
        QStringLiteral("Операция прервалась на контроллере, не дойдя до конца: похоже, он перезагрузился или её "
                       "процесс остановили.");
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
        _fail(operation,
              interrupted + QStringLiteral(" Проверить его после этого не удалось: ")
                  + friendlySshError(*outcome.failure, m_factoryPassword));
        co_return;
    }
    _setStep(kVerifyStep, RunStepState::done);
    _showOnList(*outcome.after);
    _fail(operation,
          interrupted
              + QStringLiteral(" Что на нём сейчас, видно на экране контроллера; подробности — в "
                               "инженерном логе."));
}

QCoro::Task<> InstallerController::_attachToRun(LastRun run)
{
    const InstallerOperation operation = operationNamed(run.operation).value_or(InstallerOperation::install);
    const int port = static_cast<int>(parseIntegerText(m_port).value_or(m_defaultPort));
    const QString host = targetIp();
    qCInfo(lcRun) << "attaching to the run" << run.id << "that still goes on" << host;

    _setPage(InstallerPage::running);
    m_result.reset();
    m_error.reset();
    m_log.restart();
    m_runningOperation = operation;
    m_steps->assign(_stepsFor(operation));
    // Whoever started it got this far; the markers in its log move the rest.
    _setStep(kControllerStep, RunStepState::done);
    _setStep(kDownloadStep, RunStepState::done);
    if (describe(operation).backsUpFirst)
        _setStep(kBackupStep, RunStepState::running);
    _setStep(kApplyStep, RunStepState::running);
    _notify();

    QPointer<InstallerController> self(this);
    auto follow = _followRun(host, port, run.id, Clock::now() + m_runLimit);
    const RunEnd end = co_await std::move(follow);
    if (!self || m_disposed)
        co_return;
    co_await _finishRun(operation, port, end);
}

QCoro::Task<std::optional<QString>> InstallerController::_fetchRunLog(QString runId)
{
    const int port = static_cast<int>(parseIntegerText(m_port).value_or(m_defaultPort));
    auto log = std::make_shared<QByteArray>();
    auto control = std::make_shared<QByteArray>();
    auto stream = std::make_shared<LogStream>();
    SshCommand command;
    command.command = RemoteScripts::shellCommand(RemoteScripts::runFollow(),
                                                  {QStringLiteral("qelo-follow"), runId, QStringLiteral("0")});
    command.timeout = m_runLogFetchTimeout;
    command.onBytes = [log, control, stream](int which, const QByteArray &piece) {
        if (which == 0)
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
