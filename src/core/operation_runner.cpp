// The operation runner: from the user's confirmation to a finished result, with the progress
// rows moved by the scripts' step markers and the outcome verified by a fresh probe.
#include "core/installer_controller.h"

#include "core/errors.h"
#include "core/http_text.h"
#include "core/https_fetch.h"
#include "core/remote_scripts.h"
#include "core/text_rules.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcOperation, "qelo.operation")

namespace qelo {

namespace {

// The verification probe only reads; once sent it must end within this.
constexpr std::chrono::seconds kVerifyTimeout{60};

const QString kController = QStringLiteral("controller");
const QString kDownload = QStringLiteral("download");
const QString kBackup = QStringLiteral("backup");
const QString kApply = QStringLiteral("apply");
const QString kVerify = QStringLiteral("verify");

const QString kBackupMarker = QStringLiteral("QELO_STEP=backup");
const QString kErrorMarker = QStringLiteral("QELO_ERROR=");

QString successTitle(InstallerOperation operation)
{
    switch (operation) {
    case InstallerOperation::install: return QStringLiteral("QELO Gateway установлен");
    case InstallerOperation::update: return QStringLiteral("Gateway обновлён");
    case InstallerOperation::restore: return QStringLiteral("Состояние восстановлено");
    case InstallerOperation::backup: return QStringLiteral("Копия создана");
    case InstallerOperation::remove: return QStringLiteral("QELO Gateway удалён");
    }
    return {};
}

QString successMessage(InstallerOperation operation, const ControllerInfo &after)
{
    switch (operation) {
    case InstallerOperation::install:
        return QStringLiteral("Версия ") + after.gatewayVersion
            + QStringLiteral(". Открой локальную страницу и зарегистрируй дом.");
    case InstallerOperation::update:
        return QStringLiteral("Версия ") + after.gatewayVersion
            + QStringLiteral(". Конфигурация дома и привязка к облаку сохранены.");
    case InstallerOperation::restore:
        return QStringLiteral("Контроллер вернулся к сохранённой копии вместе с комнатами, устройствами и доступами.");
    case InstallerOperation::backup:
        return QStringLiteral("Копий на контроллере: ") + after.backupSummary() + QLatin1Char('.');
    case InstallerOperation::remove:
        return QStringLiteral("Удалён только QELO. Wiren Board, MQTT, wb-rules и SprutHub не тронуты, а отдельная копия "
                              "осталась на контроллере.");
    }
    return {};
}

bool containsApplyMarker(const QString &piece)
{
    for (const char *marker : {"QELO_STEP=install", "QELO_STEP=update", "QELO_STEP=restore", "QELO_STEP=remove"}) {
        if (piece.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

ControllerInfo infoFromProbe(const QString &address, const SshResult &result)
{
    return ControllerInfo::fromProbe(address, _parseProbe(result.stdout), _parseBackups(result.stdout));
}

} // namespace

QList<ProgressStep> InstallerController::_stepsFor(InstallerOperation operation)
{
    using Op = InstallerOperation;
    QList<ProgressStep> steps{{kController, QStringLiteral("Проверяем контроллер")}};
    if (operation != Op::backup)
        steps.append({kDownload, QStringLiteral("Скачиваем официальный установщик")});
    if (operation != Op::install)
        steps.append({kBackup, QStringLiteral("Сохраняем резервную копию")});
    QString apply;
    switch (operation) {
    case Op::install: apply = QStringLiteral("Устанавливаем Gateway"); break;
    case Op::update: apply = QStringLiteral("Обновляем Gateway"); break;
    case Op::restore: apply = QStringLiteral("Возвращаем состояние из копии"); break;
    case Op::backup: apply = QStringLiteral("Создаём копию"); break;
    case Op::remove: apply = QStringLiteral("Удаляем QELO"); break;
    }
    steps.append({kApply, apply});
    steps.append({kVerify, QStringLiteral("Проверяем связь с оборудованием")});
    return steps;
}

void InstallerController::_setStep(const QString &key, RunStepState state)
{
    m_steps->setState(key, state);
}

void InstallerController::_consume(const QString &piece)
{
    // A marker split between two pieces is not seen; scripts print each with one echo.
    if (piece.contains(kBackupMarker))
        _setStep(kBackup, RunStepState::running);
    if (containsApplyMarker(piece)) {
        _setStep(kBackup, RunStepState::done);
        _setStep(kApply, RunStepState::running);
    }
}

std::optional<QString> InstallerController::_errorFromOutput(const SshResult &result)
{
    const QStringList lines = splitLines(result.stdout + QLatin1Char('\n') + result.stderr);
    for (const QString &line : lines) {
        if (line.startsWith(kErrorMarker))
            return line.mid(kErrorMarker.size()).trimmed();
    }
    return std::nullopt;
}

QCoro::Task<> InstallerController::perform(InstallerOperation operation, std::optional<QString> backupName)
{
    const int port = static_cast<int>(parseIntegerText(m_port).value_or(22));
    const QString host = targetIp();

    _setPage(InstallerPage::running);
    m_result.reset();
    m_error.reset();
    m_log.clear();
    m_steps->assign(_stepsFor(operation));
    _setStep(kController, RunStepState::running);
    _notify();

    QPointer<InstallerController> self(this);
    auto alive = [self] { return self && !self->m_disposed; };
    auto onOutput = [self](const QString &piece) {
        if (!self || self->m_disposed)
            return;
        self->m_log += piece;
        self->_consume(piece);
        self->_notify();
    };

    std::optional<QString> failure;
    try {
        QString script;
        QStringList arguments;
        if (operation == InstallerOperation::backup) {
            script = RemoteScripts::backupScript();
        } else {
            _setStep(kDownload, RunStepState::running);
            _notify();
            auto download = _fetchInstaller();
            const QString installer = co_await std::move(download);
            if (!alive())
                co_return;
            _setStep(kDownload, RunStepState::done);
            _notify();
            switch (operation) {
            case InstallerOperation::remove:
                script = RemoteScripts::removeWrapper(installer);
                break;
            case InstallerOperation::restore:
                script = installer;
                arguments = {backupName ? QStringLiteral("--restore=") + *backupName : QStringLiteral("--restore")};
                break;
            case InstallerOperation::update:
                script = installer;
                arguments = {QStringLiteral("--update")};
                break;
            default:
                script = installer;
                break;
            }
        }

        _setStep(kController, RunStepState::done);
        if (operation != InstallerOperation::install)
            _setStep(kBackup, RunStepState::running);
        _setStep(kApply, RunStepState::running);
        _notify();

        auto run = m_runner->run(host, port, m_username, m_password, script, arguments, onOutput);
        const SshResult result = co_await std::move(run);
        if (!alive())
            co_return;

        if (result.exitCode != 0) {
            _fail(operation, _errorFromOutput(result).value_or(QStringLiteral("Операция завершилась с кодом ")
                                                                 + QString::number(result.exitCode)
                                                                 + QLatin1Char('.')));
            co_return;
        }

        _setStep(kBackup, RunStepState::done);
        _setStep(kApply, RunStepState::done);
        _setStep(kVerify, RunStepState::running);
        _notify();
        auto refresh = _refreshAfterOperation(operation, port);
        co_await std::move(refresh);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive())
        co_return;
    qCInfo(lcOperation) << "Operation" << operation << "failed:" << *failure;
    _fail(operation, friendlySshError(*failure, m_factoryPassword));
}

QCoro::Task<QString> InstallerController::_fetchInstaller()
{
    const QString host = m_installerUrl.host();
    auto fetch = fetchOverHttps(m_installerUrl, m_installerDownloadTimeout, m_trustedAuthorities);
    const HttpsAnswer answer = co_await std::move(fetch);

    switch (answer.failure) {
    case HttpsAnswer::Failure::none:
        break;
    case HttpsAnswer::Failure::insecure:
        throw stateError(QStringLiteral("Установщик с ") + answer.failedHost
                         + QStringLiteral(" предлагается без защищённого соединения (HTTPS), такой не скачиваем."));
    case HttpsAnswer::Failure::certificate:
        throw stateError(QStringLiteral("Сертификат ") + answer.failedHost
                         + QStringLiteral(" не прошёл проверку, установщик не скачан."));
    case HttpsAnswer::Failure::timedOut:
        throw QeloError(QStringLiteral("Installer download timeout"));
    case HttpsAnswer::Failure::transport:
        throw QeloError(answer.errorText);
    }

    if (answer.status != 200 || answer.body.isEmpty())
        throw stateError(QStringLiteral("Официальный установщик недоступен (код ") + QString::number(answer.status)
                         + QStringLiteral(")."));
    const auto text = decodeScriptBody(answer.contentType, answer.body);
    if (!text)
        throw stateError(QStringLiteral("Установщик с ") + host
                         + QStringLiteral(" пришёл с повреждёнными символами, запускать его нельзя."));
    if (!text->contains(QLatin1String("QELO")))
        throw stateError(QStringLiteral("С ") + host + QStringLiteral(" пришёл не установщик QELO."));
    QString normalised = *text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    co_return normalised;
}

QCoro::Task<> InstallerController::_refreshAfterOperation(InstallerOperation operation, int port)
{
    const QString host = targetIp();
    QPointer<InstallerController> self(this);
    std::optional<ControllerInfo> after;
    std::optional<QString> failure;
    try {
        auto probe = m_runner->run(host, port, m_username, m_password, RemoteScripts::probe(), {}, {}, kVerifyTimeout);
        const SshResult result = co_await std::move(probe);
        after = infoFromProbe(host, result);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self || m_disposed)
        co_return;

    if (operation == InstallerOperation::remove) {
        // The gateway is gone either way; facts that could not be read are simply none, and the
        // way back to the controller then checks it afresh.
        m_info = after;
        _setStep(kVerify, RunStepState::done);
        _succeed(operation, successTitle(operation), successMessage(operation, ControllerInfo{}));
        co_return;
    }

    if (!after) {
        _setStep(kVerify, RunStepState::failed);
        _fail(operation, QStringLiteral("Операция прошла, но проверить контроллер не удалось: ")
                             + friendlySshError(*failure, m_factoryPassword));
        co_return;
    }

    m_info = after;
    _setStep(kVerify, after->gatewayHealthy ? RunStepState::done : RunStepState::failed);
    if (operation == InstallerOperation::backup) {
        // The copy is made whatever the gateway's health; the failed row says the rest.
        _succeed(operation, successTitle(operation), successMessage(operation, *after));
    } else if (!after->gatewayHealthy) {
        _fail(operation, QStringLiteral("Шлюз запустился, но не подключился к оборудованию. Контроллер должен был "
                                        "вернуться на прошлую версию — проверь инженерный лог."));
    } else {
        _succeed(operation, successTitle(operation), successMessage(operation, *after));
    }
}

void InstallerController::_succeed(InstallerOperation operation, const QString &title, const QString &message)
{
    const QString report = _report(operation, true, message);
    m_result = OperationResult{true, title, message, report};
    _setPage(InstallerPage::complete);
    _notify();
}

void InstallerController::_fail(InstallerOperation operation, const QString &message)
{
    m_steps->replaceState(RunStepState::running, RunStepState::failed);
    const QString report = _report(operation, false, message);
    m_result = OperationResult{false, QStringLiteral("Не получилось"), message, report};
    _setPage(InstallerPage::complete);
    _notify();
}

} // namespace qelo
