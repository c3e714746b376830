// The operation runner: from the user's confirmation to a finished result, with the progress
// rows moved by the scripts' step markers and the outcome verified by a fresh probe.
#include "core/installer_controller.h"

#include "core/errors.h"
#include "core/http_text.h"
#include "core/https_fetch.h"
#include "core/installer_controller_rows.h"
#include "core/operation_table.h"
#include "core/remote_scripts.h"
#include "core/user_texts.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcOperation, "qelo.operation", QtWarningMsg)

namespace qelo {

namespace {

// The vendor's installer is a shell script of some kilobytes: anything near this is not it,
// and none of it is kept in memory past this size.
constexpr qint64 kInstallerMaxMiB = 16;
constexpr qint64 kInstallerMaxBytes = kInstallerMaxMiB * 1024 * 1024;

ControllerInfo infoFromProbe(const QString &address, const SshResult &result)
{
    return ControllerInfo::fromProbe(address, _parseProbe(result.stdout), _parseBackups(result.stdout));
}

} // namespace

void InstallerController::_setStep(const QString &key, RunStepState state)
{
    m_steps->setState(key, state);
}

void InstallerController::_enterRunningPage(InstallerOperation operation)
{
    _setPage(InstallerPage::running);
    m_result.reset();
    _clearError();
    m_log.restart();
    m_runningOperation = operation;
    m_runAgeAtStart = 0;
    m_runId.clear();
    m_runCancel.reset();
    m_runOverdue = false;
    m_leaveRun = false;
    m_stoppingRun = false;
    // As its confirmation judged it: the cloud answered, and publishes nothing newer.
    m_reinstalling =
        describe(operation).replacesVersion && m_cloudRevision && m_info && !m_info->updateAvailable(m_cloudRevision);
    m_steps->assign(_stepsFor(operation, m_reinstalling));
}

void InstallerController::_takeOutput(const QString &piece)
{
    m_log.append(piece);
    _afterOutput(_consume(piece));
}

void InstallerController::_takeOutput(const LogSpan &text, const StepMarks &marks)
{
    m_log.append(text);
    _afterOutput(_moveRows(marks));
}

void InstallerController::_afterOutput(bool rowsMoved)
{
    // A marker that moves a row is shown at once. Output that only lengthens the log is shown
    // at most about once a frame, however many pieces arrive meanwhile: a fast stream would
    // otherwise have the screens read the controller again for every piece.
    if (rowsMoved)
        _notify();
    else
        _notifySoon();
}

bool InstallerController::_consume(QStringView piece)
{
    return _moveRows(_stepMarksIn(piece));
}

bool InstallerController::_moveRows(const StepMarks &marks)
{
    if (marks.backup)
        _setStep(kBackupStep, RunStepState::running);
    if (marks.backupMade || marks.apply)
        _setStep(kBackupStep, RunStepState::done);
    if (marks.apply)
        _setStep(kApplyStep, RunStepState::running);
    return marks.backup || marks.backupMade || marks.apply;
}

QCoro::Task<> InstallerController::perform(InstallerOperation operation, std::optional<QString> backupName)
{
    const int port = targetPort();
    const QString host = targetIp();

    const OperationDescriptor &row = describe(operation);
    _enterRunningPage(operation);
    _setStep(kControllerStep, RunStepState::running);
    _notify();

    QPointer<InstallerController> self(this);
    auto alive = [self] {
        return self && !self->m_disposed;
    };

    std::optional<QeloError> failure;
    try {
        QString installer;
        if (row.downloadsInstaller) {
            _setStep(kDownloadStep, RunStepState::running);
            _notify();
            auto download = _fetchInstaller();
            installer = co_await std::move(download);
            if (!alive())
                co_return;
            _setStep(kDownloadStep, RunStepState::done);
            _notify();
        }

        // The rows move on once the controller says that the run began.
        auto run = _runOnController(
            host, port, RunRequest{operation, row.scriptText(installer).toUtf8(), row.argumentsFor(backupName)});
        const RunEnd end = co_await std::move(run);
        if (!alive())
            co_return;
        auto finish = _finishRun(operation, port, end);
        co_await std::move(finish);
        co_return;
    } catch (const std::exception &e) {
        failure = errorOf(e);
    }
    if (!alive())
        co_return;
    qCInfo(lcOperation) << "Operation" << operation << "failed:" << failure->text();
    _logFailure(*failure);
    _fail(operation, friendlySshError(*failure));
}

QCoro::Task<QString> InstallerController::_fetchInstaller()
{
    const QString host = m_settings.installerUrl.host();
    auto fetch = fetchOverHttps(m_settings.installerUrl, m_settings.installerDownloadTimeout,
                                m_settings.trustedAuthorities, kInstallerMaxBytes);
    const HttpsAnswer answer = co_await std::move(fetch);
    const auto failed = [&](ErrorKind kind, const QString &text, const QString &detail) {
        return QeloError(kind, QStringLiteral("Installer download from %1: %2").arg(host, text), detail);
    };

    switch (answer.failure) {
    case HttpsAnswer::Failure::none:
        break;
    case HttpsAnswer::Failure::insecure:
        throw failed(ErrorKind::vendorInsecure, QStringLiteral("%1 is not served over HTTPS").arg(answer.failedHost),
                     answer.failedHost);
    case HttpsAnswer::Failure::certificate:
        throw failed(ErrorKind::vendorCertificate,
                     QStringLiteral("the certificate of %1 did not pass verification").arg(answer.failedHost),
                     answer.failedHost);
    case HttpsAnswer::Failure::timedOut:
        throw failed(
            ErrorKind::vendorTimedOut,
            QStringLiteral("timeout: no whole answer within %1 ms").arg(m_settings.installerDownloadTimeout.count()),
            host);
    case HttpsAnswer::Failure::transport:
        throw failed(ErrorKind::vendorUnreachable, answer.errorText, host);
    case HttpsAnswer::Failure::tooLarge:
        throw failed(ErrorKind::vendorTooLarge, QStringLiteral("larger than %1 MiB").arg(kInstallerMaxMiB), host);
    case HttpsAnswer::Failure::incomplete:
        // Half a script must never run; an answer that was no installer anyway is told by its status.
        if (answer.status == 200)
            throw failed(ErrorKind::vendorCut, QStringLiteral("the answer broke off: ") + answer.errorText, host);
        break;
    }

    if (answer.status != 200 || answer.body.isEmpty())
        throw failed(ErrorKind::vendorStatus,
                     QStringLiteral("HTTP status %1, %2 bytes").arg(answer.status).arg(answer.body.size()),
                     QString::number(answer.status));
    const auto text = decodeScriptBody(answer.contentType, answer.body);
    if (!text)
        throw failed(
            ErrorKind::vendorMangled,
            QStringLiteral("bytes that are not valid in its charset (Content-Type: %1)").arg(answer.contentType), host);
    if (!text->contains(QLatin1String("QELO")))
        throw failed(ErrorKind::vendorNotInstaller, QStringLiteral("the answer does not name QELO"), host);
    QString normalised = *text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    co_return normalised;
}

QCoro::Task<InstallerController::VerifyOutcome> InstallerController::_verify(int port)
{
    const QString host = targetIp();
    VerifyOutcome outcome;
    try {
        auto probe =
            m_runner->run(host, port, m_username, m_password, RemoteScripts::probe(), {}, {}, m_settings.probeTimeout);
        const SshResult result = co_await std::move(probe);
        // Only an answer that is the probe's, whole, tells what is on the controller: an empty
        // one would read as "nothing installed".
        if (!isProbeAnswer(_parseProbe(result.stdout)) || result.exitCode != 0)
            throw QeloError(ErrorKind::probeUnreadable,
                            QStringLiteral("The verification probe's answer lacks the line QELO_PROBE=1 or ended "
                                           "badly (exit status %1, %2 characters)")
                                .arg(result.exitCode)
                                .arg(result.stdout.size()));
        outcome.after = infoFromProbe(host, result);
    } catch (const std::exception &e) {
        outcome.failure = errorOf(e);
    }
    co_return outcome;
}

QCoro::Task<> InstallerController::_refreshAfterOperation(InstallerOperation operation, int port)
{
    QPointer<InstallerController> self(this);
    auto verify = _verify(port);
    const VerifyOutcome outcome = co_await std::move(verify);
    if (!self || m_disposed)
        co_return;
    const std::optional<ControllerInfo> &after = outcome.after;
    const OperationDescriptor &row = describe(operation);

    if (!after) {
        _setStep(kVerifyStep, RunStepState::failed);
        _logFailure(*outcome.failure);
        // What is on the controller after a removal is unknown now: the way back checks it afresh.
        if (row.verification == Verification::gatewayGone)
            m_info.reset();
        _fail(operation, unverifiedMessage(friendlySshError(*outcome.failure)));
        co_return;
    }

    m_info = after;
    _showOnList(*after);
    const std::optional<VerificationFinding> finding = row.findingAgainst(*after, m_cloudVersion);
    _setStep(kVerifyStep, finding ? RunStepState::failed : RunStepState::done);
    if (finding) {
        // The installer's own last words may claim success: the log says what was found instead.
        m_log.appendLine(verificationFailedLine(finding->fact));
        if (row.verification != Verification::healthShown) {
            _fail(operation, finding->message);
            co_return;
        }
    }
    const QString &title =
        m_reinstalling && !row.againSuccessTitle.isEmpty() ? row.againSuccessTitle : row.successTitle;
    _succeed(operation, title, row.successMessage(*after));
}

void InstallerController::_succeed(InstallerOperation operation, const QString &title, const QString &message)
{
    m_result = OperationResult{true, title, message, _reportHead(operation, true, message), m_log.text()};
    _setPage(InstallerPage::complete);
    _notify();
}

void InstallerController::_fail(InstallerOperation operation, const QString &message)
{
    m_steps->replaceState(RunStepState::running, RunStepState::failed);
    // The message opens with the operation that failed, in its own words.
    const QString failed = operationFailedMessage(describe(operation).label, message);
    m_result = OperationResult{false, failureTitle(), failed, _reportHead(operation, false, failed), m_log.text()};
    _setPage(InstallerPage::complete);
    _notify();
}

} // namespace qelo
