#include "core/installer_controller.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/platform_name_servers.h"
#include "core/text_rules.h"
#include "core/user_texts.h"

#include <QLoggingCategory>
#include <QTimer>

#include <utility>

Q_LOGGING_CATEGORY(lcController, "qelo.controller", QtWarningMsg)

namespace qelo {

namespace {

template<typename T>
QVariant optionalValue(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

namespace {

InstallerSettings withSystemDefaults(InstallerSettings settings)
{
    if (!settings.nameServers)
        settings.nameServers = platform::systemNameServers;
    if (!settings.nameOfAddress)
        settings.nameOfAddress = askNameOf;
    return settings;
}

} // namespace

InstallerController::InstallerController(InstallerSettings settings, QObject *parent)
    : QObject(parent)
    , m_settings(withSystemDefaults(std::move(settings)))
    , m_runner(new SshRunner(m_settings, this))
    , m_scanner(new ControllerScanner(this))
    , m_candidates(new CandidateList(this))
    , m_port(QString::number(m_settings.sshPort))
    , m_username(m_settings.username)
    , m_password(m_settings.factoryPassword)
    , m_steps(new StepList(this))
{
    m_scanner->setTimeout(m_settings.scanAttemptTimeout);
}

InstallerController::~InstallerController()
{
    dispose();
}

InstallerController::ListenerId InstallerController::_addListener(Listener listener)
{
    const ListenerId id = m_nextListenerId++;
    m_listeners.push_back({id, std::move(listener)});
    return id;
}

void InstallerController::_removeListener(ListenerId id)
{
    std::erase_if(m_listeners, [id](const ListenerEntry &entry) { return entry.id == id; });
}

void InstallerController::dispose()
{
    m_disposed = true;
    wipeSecret(m_password);
    ++m_checkGeneration;
    ++m_scanGeneration;
    m_listeners.clear();
}

void InstallerController::_notify()
{
    if (m_disposed)
        return;
    // A listener may remove itself or another one while being called: work on a snapshot and
    // skip the ones removed meanwhile.
    const auto snapshot = m_listeners;
    for (const ListenerEntry &entry : snapshot) {
        const bool stillRegistered = std::any_of(m_listeners.cbegin(), m_listeners.cend(),
                                                 [&](const ListenerEntry &e) { return e.id == entry.id; });
        if (stillRegistered && entry.callback)
            entry.callback();
    }
    if (std::exchange(m_passwordReplaced, false))
        emit passwordReplaced();
    emit changed();
}

void InstallerController::_replacePassword(const QString &text)
{
    wipeSecret(m_password);
    m_password = text;
    m_passwordReplaced = true;
}

void InstallerController::_notifySoon()
{
    if (m_notifyPending || m_disposed)
        return;
    m_notifyPending = true;
    // About a frame: more often than this no screen can show a change anyway.
    QTimer::singleShot(m_settings.screens.frame, this, [this] {
        m_notifyPending = false;
        _notify();
    });
}

bool InstallerController::isPageTransition(InstallerPage from, InstallerPage to)
{
    using P = InstallerPage;
    switch (from) {
    case P::discovery:
        return to == P::credentials;
    case P::credentials:
        return to == P::controller || to == P::discovery;
    case P::controller:
        return to == P::running || to == P::discovery;
    case P::running:
        return to == P::complete;
    case P::complete:
        return to == P::controller || to == P::credentials || to == P::discovery;
    }
    return false;
}

bool InstallerController::_setPage(InstallerPage to)
{
    if (to == m_page)
        return true;
    if (!isPageTransition(m_page, to)) {
        qCWarning(lcController) << "Refused a page change off the graph:" << m_page << "->" << to;
        return false;
    }
    m_page = to;
    return true;
}

void InstallerController::_startDetached(QCoro::Task<> task)
{
    startDetached(std::move(task), "Controller operation");
}

void InstallerController::setPassword(const QString &text)
{
    wipeSecret(m_password);
    m_password = unsharedCopy(text);
}

QString InstallerController::targetIp() const
{
    if (m_selected)
        return m_selected->ip;
    return trimmedText(m_manualAddress);
}

std::optional<int> InstallerController::_typedPort() const
{
    return parsePortText(m_port);
}

int InstallerController::targetPort() const
{
    return _typedPort().value_or(m_settings.sshPort);
}

void InstallerController::choose(const ControllerCandidate &candidate)
{
    ++m_resolveGeneration;
    m_resolvingName.clear();
    m_targetName.clear();
    m_selected = candidate;
    m_manualAddress = candidate.ip;
    _clearError();
    _notify();
    _startDetached(tryDefaultThenAsk());
}

void InstallerController::back(InstallerPage target)
{
    using P = InstallerPage;
    // Leaving is offered by the credentials, controller and completion screens only; the
    // running screen has no way back until its operation ends.
    const bool fromLeavable = m_page == P::credentials || m_page == P::controller || m_page == P::complete;
    const bool allowed = (target == P::discovery && fromLeavable) || (target == P::controller && m_page == P::complete);
    if (!allowed) {
        qCWarning(lcController) << "Ignored back to" << target << "from" << m_page;
        return;
    }

    if (target == P::controller && !m_info) {
        // The last operation left no facts: look at the controller again before showing it.
        _setPage(P::credentials);
        _notify();
        _startDetached(checkController(false));
        return;
    }

    _setPage(target);
    _clearError();
    if (target == P::discovery) {
        _abandonCheck();
        m_info.reset();
        _replacePassword(QString());
        m_result.reset();
        m_steps->clear();
        m_log.restart();
    }
    _notify();
}

void InstallerController::_showOnList(const ControllerInfo &facts)
{
    // What the controller calls itself wins over what a name server says of its address.
    m_candidates->showFacts(facts.ip, facts.gatewayInstalled, facts.hostname);
    if (m_selected && m_selected->ip == facts.ip)
        m_selected->gatewayPortOpen = facts.gatewayInstalled;
}

void InstallerController::_logFailure(const QeloError &error)
{
    m_log.appendLine(technicalCauseLine(error.text()));
}

void InstallerController::_showError(const QeloError &error)
{
    m_error = friendlySshError(error);
    m_errorKind = error.kind();
}

void InstallerController::_clearError()
{
    m_error.reset();
    m_errorKind = ErrorKind::unclassified;
}

QVariant InstallerController::selectedValue() const
{
    return optionalValue(m_selected);
}
QVariant InstallerController::infoValue() const
{
    return optionalValue(m_info);
}
QVariant InstallerController::cloudVersionValue() const
{
    return optionalValue(m_cloudVersion);
}
QVariant InstallerController::cloudRevisionValue() const
{
    return optionalValue(m_cloudRevision);
}
QVariant InstallerController::resultValue() const
{
    return optionalValue(m_result);
}
QVariant InstallerController::errorValue() const
{
    return optionalValue(m_error);
}
// A number, as QML compares the operation enum's values.
QVariant InstallerController::runningOperationValue() const
{
    return m_runningOperation ? QVariant(static_cast<int>(*m_runningOperation)) : QVariant();
}

} // namespace qelo
