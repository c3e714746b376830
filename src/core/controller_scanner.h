#pragma once

#include "core/installer_settings.h"
#include "core/models.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace qelo {

// Finds the hosts on the PC's own /24 networks that accept TCP connections on the SSH port,
// and tells for each whether the gateway's web port answers too. Bare connection attempts
// only: nothing is ever sent.
class ControllerScanner : public QObject {
    Q_OBJECT
public:
    using CandidateCallback = std::function<void(const ControllerCandidate &)>;
    using ProgressCallback = std::function<void(int probed, int total)>;
    // One network interface of the PC with the kind the platform gives it: localPrefixes
    // decides from the type and flags whether a home network can lie behind it.
    struct Interface {
        QString name;
        QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
        QNetworkInterface::InterfaceFlags flags;
        QList<QHostAddress> addresses; // all of them: loopback, link-local and IPv6 included
    };
    // Every interface of the PC, as the platform lists them. May throw to report a failure.
    using InterfaceLister = std::function<QList<Interface>()>;
    // The prefixes a scan walks ("192.168.0"); by default localPrefixes().
    using PrefixSource = std::function<QCoro::Task<QStringList>()>;

    explicit ControllerScanner(QObject *parent = nullptr);
    ~ControllerScanner() override;

    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    int concurrency() const { return m_concurrency; }
    void setConcurrency(int workers) { m_concurrency = workers; }
    bool cancelled() const { return m_cancelled; }

    quint16 sshPort() const { return m_sshPort; }
    quint16 gatewayPort() const { return m_gatewayPort; }
    // Test seam: the two fixed ports (22, 8088) moved elsewhere.
    void setPortsForTesting(quint16 sshPort, quint16 gatewayPort);

    // By default platformInterfaces().
    void setInterfaceLister(InterfaceLister lister);
    void setPrefixSource(PrefixSource source);

    // Ends when every worker has stopped: the addresses ran out or the scan was cancelled.
    // Fails with the listing's error when the interfaces cannot be listed.
    QCoro::Task<> scan(CandidateCallback onCandidate, ProgressCallback onProgress);
    // Stops the running scan: workers finish the address they probe and take no other.
    void cancel();
    // The /24 prefixes of the PC's private IPv4 addresses (10/8, 172.16/12, 192.168/16) on
    // wired or wireless LAN interfaces, never on point-to-point links or tunnels, each once, in
    // ascending text order. Only lists: sends nothing.
    QCoro::Task<QStringList> localPrefixes();
    // The PC's interfaces as Qt lists them.
    static QList<Interface> platformInterfaces();
    // One connection attempt, closed at once when it succeeds; never fails.
    QCoro::Task<bool> _isOpen(QString ip, quint16 port);

private:
    struct Scan;
    // The scanner may be destroyed while a scan runs: these two use only the scan's own state.
    static QCoro::Task<> _walk(std::shared_ptr<Scan> scan, QCoro::Task<QStringList> listing);
    static QCoro::Task<> _work(std::shared_ptr<Scan> scan);

    std::chrono::milliseconds m_timeout = InstallerSettings().scanAttemptTimeout;
    int m_concurrency = 64;
    bool m_cancelled = false;
    quint16 m_sshPort = 22;
    quint16 m_gatewayPort = 8088;
    InterfaceLister m_lister;
    PrefixSource m_prefixSource;
    // The latest scan, for cancel(); each scan keeps a stop flag of its own.
    std::weak_ptr<Scan> m_current;
};

} // namespace qelo
