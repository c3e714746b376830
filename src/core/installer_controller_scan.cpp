// The discovery flow: the scan of the PC's own networks turned into the sorted candidate list.
#include "core/installer_controller.h"

#include "core/address_rules.h"
#include "core/errors.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcDiscovery, "qelo.discovery", QtWarningMsg)

namespace qelo {

QCoro::Task<> InstallerController::startScan()
{
    if (m_scanning)
        co_return;

    m_candidates->clear();
    m_selected.reset();
    m_targetName.clear();
    ++m_resolveGeneration;
    m_resolvingName.clear();
    m_scanning = true;
    m_scanFinished = false;
    m_scanChecked = 0;
    m_scanTotal = 0;
    _clearError();
    _notify();

    // Workers of a stopped scan may still report while a newer scan runs: only the newest scan
    // writes the list and the counters.
    const quint64 generation = ++m_scanGeneration;
    QPointer<InstallerController> self(this);
    auto isCurrent = [self, generation] {
        return self && !self->m_disposed && self->m_scanGeneration == generation;
    };

    // Read once a scan: the home's name server, if the PC asks one, is asked for the names of the
    // controllers found, and no other server is asked anything.
    const QList<QHostAddress> nameServers = m_settings.nameServers();
    auto onCandidate = [self, isCurrent, nameServers, generation](ControllerCandidate candidate) {
        if (!isCurrent() || self->m_candidates->containsIp(candidate.ip))
            return;
        candidate.name = self->m_candidates->ownNameOf(candidate.ip);
        self->m_candidates->append(candidate);
        self->m_candidates->sortStable(
            [](const ControllerCandidate &a, const ControllerCandidate &b) { return _ipOrder(a.ip) < _ipOrder(b.ip); });
        self->_notify();
        if (const auto server = _homeNameServerFor(candidate.ip, nameServers))
            self->_startDetached(self->_nameFromHome(candidate.ip, *server, generation));
    };
    auto onProgress = [self, isCurrent](int probed, int total) {
        if (!isCurrent())
            return;
        self->m_scanChecked = probed;
        self->m_scanTotal = total;
        if ((probed & 15) == 0 || probed == total)
            self->_notify();
    };

    std::optional<QString> listingFailure;
    try {
        co_await m_scanner->scan(onCandidate, onProgress);
    } catch (const std::exception &e) {
        listingFailure = errorText(e);
    }
    if (!isCurrent())
        co_return;

    if (listingFailure) {
        // Without the PC's networks there is nothing to walk: end the scan and say why, so the
        // user can type the address instead.
        qCWarning(lcDiscovery) << "Interfaces could not be listed:" << *listingFailure;
        _showError(QeloError(ErrorKind::interfacesUnreadable,
                             QStringLiteral("The interfaces could not be listed: %1").arg(*listingFailure),
                             *listingFailure));
    }
    m_scanning = false;
    m_scanFinished = true;
    _notify();
}

QCoro::Task<> InstallerController::_nameFromHome(QString ip, QHostAddress server, quint64 scanGeneration)
{
    QPointer<InstallerController> self(this);
    auto ask = m_settings.nameOfAddress(ip, server);
    const std::optional<QString> name = co_await std::move(ask);
    // A newer scan has a list of its own.
    if (!self || m_disposed || !name || scanGeneration != m_scanGeneration)
        co_return;
    if (m_candidates->showNameServersName(ip, *name))
        _notify();
}

void InstallerController::stopScan()
{
    m_scanner->cancel();
    m_scanning = false;
    _notify();
}

} // namespace qelo
