// The controller check: log in, probe read-only, keep the facts; the factory password first.
#include "core/installer_controller.h"

#include "core/address_rules.h"
#include "core/errors.h"
#include "core/http_text.h"
#include "core/https_fetch.h"
#include "core/remote_scripts.h"
#include "core/text_rules.h"
#include "core/user_texts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Q_LOGGING_CATEGORY(lcCheck, "qelo.check", QtWarningMsg)

namespace qelo {

namespace {

// The cloud's answer is a line of JSON: anything near this is not it.
constexpr qint64 kCloudVersionMaxBytes = 64 * 1024;

// A string member, none for null or missing; anything else is a malformed answer.
std::optional<QString> optionalStringMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    throw QeloError(QStringLiteral("Cloud version member %1 is not a string").arg(key));
}

} // namespace

bool InstallerController::useManualAddress()
{
    const QString typed = trimmedText(m_manualAddress);
    // A newer choice wins over a name still being looked up.
    ++m_resolveGeneration;
    m_resolvingName.clear();
    const std::optional<QString> address = _plainIPv4(typed);
    if (!address && _looksLikeHostName(typed)) {
        m_resolvingName = typed;
        _clearError();
        _notify();
        _startDetached(_useHostName(typed));
        return true;
    }
    if (!address) {
        _showError(typed.isEmpty() ? QeloError(ErrorKind::addressMissing, QStringLiteral("No address typed"))
                                   : QeloError(ErrorKind::addressUnreadable,
                                               QStringLiteral("Neither an address nor a name: '%1'").arg(typed),
                                               _shortened(typed)));
        _notify();
        return false;
    }
    m_targetName.clear();
    m_selected = ControllerCandidate{*address, false};
    _clearError();
    _notify();
    _startDetached(tryDefaultThenAsk());
    return true;
}

void InstallerController::setManualAddress(const QString &text)
{
    m_manualAddress = text;
    // An emptied box takes its own error with it: an empty box is no mistake.
    if (trimmedText(text).isEmpty() && m_error && isAddressError(m_errorKind)) {
        _clearError();
        _notify();
    }
}

QString InstallerController::_shortened(const QString &typed)
{
    constexpr qsizetype kShown = 40;
    return typed.size() <= kShown ? typed : typed.left(kShown - 1) + QStringLiteral("…");
}

QCoro::Task<> InstallerController::_useHostName(QString name)
{
    const quint64 generation = m_resolveGeneration;
    QPointer<InstallerController> self(this);
    NameLookup lookup;
    if (m_settings.nameResolver) {
        auto resolve = m_settings.nameResolver(name);
        lookup = co_await std::move(resolve);
    } else {
        // The resolver may wait for the network (a .local name is asked for by multicast).
        QFuture<NameLookup> resolved = QtConcurrent::run(lookUpIPv4, name);
        lookup = co_await resolved;
    }
    if (!self || m_disposed || generation != m_resolveGeneration)
        co_return;
    m_resolvingName.clear();
    // Only plain dotted decimal goes on to the check, the known hosts and the report.
    const std::optional<QString> address = lookup.address ? _plainIPv4(*lookup.address) : std::nullopt;
    if (!address) {
        qCInfo(lcCheck) << "The name" << name << "could not be looked up:" << lookup.error;
        _showError(QeloError(ErrorKind::nameNotFound,
                             QStringLiteral("The name %1 could not be looked up: %2").arg(name, lookup.error), name));
        _notify();
        co_return;
    }
    qCDebug(lcCheck) << "The name" << name << "is" << *address;
    m_targetName = name;
    m_selected = ControllerCandidate{*address, false};
    _clearError();
    _notify();
    co_await tryDefaultThenAsk();
}

QString InstallerController::_nameLine() const
{
    if (m_targetName.isEmpty())
        return {};
    return m_targetName + QStringLiteral(" -> ") + targetIp() + QLatin1Char('\n');
}

QString InstallerController::_factoryKey() const
{
    const auto port = _typedPort();
    return targetIp() + QLatin1Char(':') + (port ? QString::number(*port) : trimmedText(m_port));
}

QCoro::Task<> InstallerController::tryDefaultThenAsk()
{
    m_needsPassword = m_factoryRefused.contains(_factoryKey());
    if (m_needsPassword) {
        // This controller refused the factory password earlier in this run: ask at once.
        _setPage(InstallerPage::credentials);
        _notify();
        co_return;
    }

    m_busy = true;
    // Shared with the factory password, which wiping the field later leaves intact.
    _replacePassword(m_settings.factoryPassword);
    m_log.restart(_nameLine() + tryingFactoryPasswordLine(targetIp()));
    _setPage(InstallerPage::credentials);
    _notify();

    QPointer<InstallerController> self(this);
    auto check = checkController(true);
    const quint64 generation = m_checkGeneration;
    co_await std::move(check);
    if (!self || !_isCurrentCheck(generation))
        co_return;

    if (!m_info && !m_needsPassword && !m_error) {
        _showError(QeloError(ErrorKind::controllerNoAnswer, QStringLiteral("The check ended without an answer")));
        _notify();
    }
}

QCoro::Task<> InstallerController::checkController(bool silentAuthFailure)
{
    const auto port = _typedPort();
    if (!port) {
        _showError(QeloError(ErrorKind::portUnreadable, QStringLiteral("No port in '%1'").arg(m_port)));
        m_busy = false;
        _notify();
        co_return;
    }

    const quint64 generation = ++m_checkGeneration;
    const QString host = targetIp();
    const QString factoryKey = _factoryKey();
    m_busy = true;
    _clearError();
    if (!silentAuthFailure)
        m_log.restart(_nameLine() + connectingLine(host));
    _notify();

    QPointer<InstallerController> self(this);
    const auto answered = std::make_shared<bool>(false);
    _sayWhenSlowToAnswer(generation, answered);
    std::optional<QeloError> failure;
    try {
        const SshResult result = co_await m_runner->run(host, *port, m_username, m_password, RemoteScripts::probe(), {},
                                                        _checkOutput(generation, answered), m_settings.probeTimeout);
        if (!self || !_isCurrentCheck(generation))
            co_return;
        failure = _takeProbeAnswer(host, result);
    } catch (const std::exception &e) {
        failure = errorOf(e);
    }
    if (!self || !_isCurrentCheck(generation)) {
        qCInfo(lcCheck) << "A check the user has left ended; its outcome is dropped";
        co_return;
    }

    if (failure)
        _checkFailed(*failure, silentAuthFailure, factoryKey);
    m_busy = false;
    m_slowToAnswer = false;
    _notify();
}

SshRunner::OutputCallback InstallerController::_checkOutput(quint64 generation, std::shared_ptr<bool> answered)
{
    QPointer<InstallerController> self(this);
    return [self, generation, answered](const QString &piece) {
        *answered = true;
        if (!self || !self->_isCurrentCheck(generation))
            return;
        self->m_log.append(piece);
        // The probe prints its first line as soon as it runs: we are in.
        if (std::exchange(self->m_slowToAnswer, false))
            self->_notifySoon();
    };
}

void InstallerController::_sayWhenSlowToAnswer(quint64 generation, std::shared_ptr<bool> answered)
{
    // A controller that looks up this PC's name with dead name servers lets us in only after half
    // a minute or more: say so instead of showing the same busy screen all along.
    m_slowToAnswer = false;
    QTimer::singleShot(m_settings.slowAnswerAfter, this, [this, generation, answered] {
        if (*answered || !_isCurrentCheck(generation) || !m_busy)
            return;
        m_slowToAnswer = true;
        _notify();
    });
}

std::optional<QeloError> InstallerController::_takeProbeAnswer(const QString &host, const SshResult &result)
{
    const auto values = _parseProbe(result.stdout);
    if (!isProbeAnswer(values))
        return QeloError(
            ErrorKind::probeUnreadable,
            QStringLiteral("The answer to the probe has no line QELO_PROBE=1 (exit status %1)").arg(result.exitCode));
    m_info = ControllerInfo::fromProbe(host, values, _parseBackups(result.stdout));
    _showOnList(*m_info);
    _setPage(InstallerPage::controller);
    _startDetached(_loadCloudVersion());
    // An operation still going on there (started by another window, or by this application
    // before it was closed): its screen at once.
    if (m_info->lastRun.running())
        _startDetached(_attachToRun(m_info->lastRun));
    return std::nullopt;
}

void InstallerController::_checkFailed(const QeloError &failure, bool silentAuthFailure, const QString &factoryKey)
{
    if (silentAuthFailure && isAuthFailure(failure)) {
        m_factoryRefused.insert(factoryKey);
        m_needsPassword = true;
        _replacePassword(QString());
        m_log.append(factoryPasswordRefusedLine());
    } else {
        _showError(failure);
        _logFailure(failure);
    }
}

void InstallerController::_abandonCheck()
{
    // Nothing of a check still in flight reaches the screens any more, and nothing is busy.
    ++m_checkGeneration;
    m_busy = false;
    m_slowToAnswer = false;
}

bool InstallerController::forgetHostKey()
{
    const auto port = _typedPort();
    return port && m_runner->forgetHostKey(targetIp(), *port);
}

QCoro::Task<> InstallerController::_loadCloudVersion()
{
    QPointer<InstallerController> self(this);
    const HttpsAnswer answer = co_await fetchOverHttps(m_settings.versionUrl, m_settings.cloudVersionTimeout,
                                                       m_settings.trustedAuthorities, kCloudVersionMaxBytes);
    if (answer.failure != HttpsAnswer::Failure::none || answer.status != 200) {
        qCInfo(lcCheck) << "No cloud version:" << int(answer.failure) << answer.status << answer.errorText;
        co_return;
    }
    if (!self || self->m_disposed)
        co_return;

    try {
        const auto text = decodeHttpBody(answer.contentType, answer.body);
        if (!text)
            throw QeloError(QStringLiteral("Cloud version in an unknown charset: ") + answer.contentType);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw QeloError(QStringLiteral("Cloud version is not a JSON object"));
        const QJsonObject object = document.object();
        m_cloudVersion = optionalStringMember(object, QStringLiteral("version"));
        m_cloudRevision = optionalStringMember(object, QStringLiteral("revision"));
        _notify();
    } catch (const std::exception &e) {
        qCInfo(lcCheck) << "Cloud version ignored:" << errorText(e);
    }
}

} // namespace qelo
