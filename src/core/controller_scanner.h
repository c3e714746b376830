#pragma once

#include "core/models.h"

#include <QHostAddress>
#include <QList>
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
    // Every address of every interface of the PC, as the platform lists them (loopback and
    // link-local included: localPrefixes leaves them out). May throw to report a failure.
    using InterfaceLister = std::function<QList<QHostAddress>()>;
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

    void setInterfaceLister(InterfaceLister lister);
    void setPrefixSource(PrefixSource source);

    // Ends when every worker has stopped: the addresses ran out or the scan was cancelled.
    // Fails with the listing's error when the interfaces cannot be listed.
    QCoro::Task<> scan(CandidateCallback onCandidate, ProgressCallback onProgress);
    // Stops the running scan: workers finish the address they probe and take no other.
    void cancel();
    // The /24 prefixes of the PC's private IPv4 addresses (and those of the shared range
    // 100.64/10), each once, in ascending text order.
    QCoro::Task<QStringList> localPrefixes();
    // One connection attempt, closed at once when it succeeds; never fails.
    QCoro::Task<bool> _isOpen(QString ip, quint16 port);

private:
    struct Scan;
    // The scanner may be destroyed while a scan runs: these two use only the scan's own state.
    static QCoro::Task<> _walk(std::shared_ptr<Scan> scan, QCoro::Task<QStringList> listing);
    static QCoro::Task<> _work(std::shared_ptr<Scan> scan);

    std::chrono::milliseconds m_timeout{700};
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
