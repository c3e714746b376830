#include "core/controller_scanner.h"

#include "core/connect_guard.h"

#include <QAbstractSocket>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <array>
#include <coroutine>
#include <exception>
#include <set>
#include <utility>
#include <vector>

namespace qelo {

namespace {

Q_LOGGING_CATEGORY(lcScanner, "qelo.scanner", QtWarningMsg)

constexpr int hostsPerPrefix = 254; // .1 to .254: the network and broadcast addresses are never probed

// One bare TCP connection attempt. Qt's own wait for a connection ends only on success or at its
// timeout, so a refused address would cost the whole limit; here a refusal (or any other socket
// error) ends the attempt at once and a timer of our own ends a silent one. The awaiting coroutine
// is resumed from a queued call, never from inside the socket's signal emission, and the socket
// is aborted and released there, outside its own signal handling.
class ConnectionAttempt {
public:
    ConnectionAttempt(QHostAddress address, quint16 port, std::chrono::milliseconds limit)
        : m_state(std::make_shared<State>())
    {
        m_state->address = std::move(address);
        m_state->port = port;
        m_state->limit = limit;
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        State &state = *m_state;
        state.awaiting = awaiting;
        // Neither object has a parent: nothing that owns the awaiting coroutine may delete them
        // under it; only the queued release in settle() does.
        state.socket = new QTcpSocket;
        state.socket->setProxy(QNetworkProxy::NoProxy);
        state.timer = new QTimer;
        state.timer->setSingleShot(true);
        state.timer->setTimerType(Qt::PreciseTimer);
        // The handlers hold the state, not the awaiter, which the compiler may copy.
        const std::shared_ptr<State> shared = m_state;
        state.connections = {
            QObject::connect(state.socket, &QAbstractSocket::connected, state.socket,
                             [shared] { settle(shared, true); }),
            QObject::connect(state.socket, &QAbstractSocket::errorOccurred, state.socket,
                             [shared] { settle(shared, false); }),
            QObject::connect(state.timer, &QTimer::timeout, state.timer, [shared] { settle(shared, false); }),
        };
        state.timer->start(state.limit);
        // May report a refusal synchronously; settle() copes, since it only queues the resumption.
        state.socket->connectToHost(state.address, state.port);
    }

    bool await_resume() const noexcept { return m_state->open; }

private:
    struct State {
        QHostAddress address;
        quint16 port = 0;
        std::chrono::milliseconds limit{};
        std::coroutine_handle<> awaiting;
        QTcpSocket *socket = nullptr;
        QTimer *timer = nullptr;
        std::array<QMetaObject::Connection, 3> connections;
        bool settled = false;
        bool open = false;
    };

    static void settle(std::shared_ptr<State> state, bool open)
    {
        if (state->settled)
            return;
        state->settled = true;
        state->open = open;
        for (const QMetaObject::Connection &connection : state->connections)
            QObject::disconnect(connection);
        state->timer->stop();
        QTcpSocket *socket = state->socket;
        QTimer *timer = state->timer;
        const std::coroutine_handle<> awaiting = state->awaiting;
        QMetaObject::invokeMethod(
            timer,
            [socket, timer, awaiting] {
                socket->abort();
                socket->deleteLater();
                timer->deleteLater();
                awaiting.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

QCoro::Task<bool> attemptConnection(QString ip, quint16 port, std::chrono::milliseconds limit)
{
    const QHostAddress address(ip);
    if (address.isNull())
        co_return false;
    checkConnectAllowed(ip);
    // A named awaiter: GCC 12 mishandles some temporaries inside co_await (it copies the awaiter,
    // hence the shared state, and destroys brace-initialised ones twice).
    ConnectionAttempt attempt(address, port, limit);
    co_return co_await attempt;
}

// A home network has a private address. Any other address is on a public network, and so is the
// shared range 100.64/10: the provider's side of a carrier-grade NAT, and the tunnel addresses of
// overlay VPNs. Their neighbours are strangers' hosts, never to be probed.
bool isHomeAddress(const QHostAddress &address)
{
    static const std::array<std::pair<QHostAddress, int>, 3> homeRanges{{
        {QHostAddress(QStringLiteral("10.0.0.0")), 8},
        {QHostAddress(QStringLiteral("172.16.0.0")), 12},
        {QHostAddress(QStringLiteral("192.168.0.0")), 16},
    }};
    return std::any_of(homeRanges.begin(), homeRanges.end(),
                       [&](const auto &range) { return address.isInSubnet(range.first, range.second); });
}

// A home network lies behind a wired or wireless LAN interface; Linux bridges and veth pairs
// count as wired (Qt names them Ethernet). A VPN or a provider's link lies behind a point-to-point
// link or a tunnel, whose far side is someone else's network however private its addresses look.
// Qt on Linux names tun devices, WireGuard and IPIP tunnels Virtual, PPP Ppp, GRE and SIT tunnels
// Unknown, and flags them IsPointToPoint (tunnels only when they have a fixed remote end); Windows
// names Wi-Fi Ieee80211 and its tunnel adapters Unknown. So only the LAN kinds are taken, and of
// them none that is flagged point-to-point.
bool carriesHomeNetwork(const ControllerScanner::Interface &link)
{
    if (link.flags.testFlag(QNetworkInterface::IsPointToPoint))
        return false;
    return link.type == QNetworkInterface::Ethernet || link.type == QNetworkInterface::Wifi
        || link.type == QNetworkInterface::Ieee80211;
}

} // namespace

// The state of one scan, shared by its workers. It outlives the scanner when the scanner is
// destroyed mid-scan, so that every attempt still in flight can finish on its own timer.
struct ControllerScanner::Scan {
    QPointer<ControllerScanner> scanner; // null once the scanner is gone: nothing is reported then
    CandidateCallback onCandidate;
    ProgressCallback onProgress;
    std::chrono::milliseconds timeout{};
    quint16 sshPort = 0;
    quint16 gatewayPort = 0;
    int workers = 1;
    // This scan's own stop flag: a scan started later never clears it, so the workers of a
    // stopped scan cannot take up their old queue again.
    bool stopped = false;
    QStringList hosts;
    qsizetype next = 0; // the queue is hosts[next…]
    int probed = 0;
    int total = 0;
    std::exception_ptr callbackFailure;

    bool takesMore() const { return !stopped && scanner && next < hosts.size(); }

    void reportCandidate(const QString &ip, bool gatewayPortOpen)
    {
        if (!scanner || !onCandidate)
            return;
        ControllerCandidate candidate;
        candidate.ip = ip;
        candidate.gatewayPortOpen = gatewayPortOpen;
        guarded([&] { onCandidate(candidate); });
    }

    void reportProgress()
    {
        if (!scanner || !onProgress)
            return;
        guarded([&] { onProgress(probed, total); });
    }

    // A throwing callback stops the scan; the scan fails with that error once every worker is done,
    // rather than while the others still report.
    template<typename Call>
    void guarded(Call call)
    {
        try {
            call();
        } catch (...) {
            if (!callbackFailure)
                callbackFailure = std::current_exception();
            stopped = true;
        }
    }
};

ControllerScanner::ControllerScanner(QObject *parent)
    : QObject(parent)
{
}

ControllerScanner::~ControllerScanner() = default;

void ControllerScanner::setPortsForTesting(quint16 sshPort, quint16 gatewayPort)
{
    m_sshPort = sshPort;
    m_gatewayPort = gatewayPort;
}

void ControllerScanner::setInterfaceLister(InterfaceLister lister)
{
    m_lister = std::move(lister);
}

void ControllerScanner::setPrefixSource(PrefixSource source)
{
    m_prefixSource = std::move(source);
}

QCoro::Task<> ControllerScanner::scan(CandidateCallback onCandidate, ProgressCallback onProgress)
{
    m_cancelled = false;
    auto state = std::make_shared<Scan>();
    state->scanner = this;
    state->onCandidate = std::move(onCandidate);
    state->onProgress = std::move(onProgress);
    state->timeout = m_timeout;
    state->sshPort = m_sshPort;
    state->gatewayPort = m_gatewayPort;
    state->workers = std::max(1, m_concurrency);
    m_current = state;
    QCoro::Task<QStringList> listing = m_prefixSource ? m_prefixSource() : localPrefixes();
    co_await _walk(std::move(state), std::move(listing));
}

QCoro::Task<> ControllerScanner::_walk(std::shared_ptr<Scan> scan, QCoro::Task<QStringList> listing)
{
    const QStringList prefixes = co_await std::move(listing);
    if (!scan->scanner)
        co_return;
    scan->hosts.reserve(prefixes.size() * hostsPerPrefix);
    for (const QString &prefix : prefixes) {
        for (int n = 1; n <= hostsPerPrefix; ++n)
            scan->hosts.append(prefix + u'.' + QString::number(n));
    }
    scan->total = int(scan->hosts.size());
    qCDebug(lcScanner) << "scanning" << prefixes << "with" << scan->workers << "workers";
    if (scan->onProgress)
        scan->onProgress(0, scan->total);

    std::vector<QCoro::Task<>> workers;
    const qsizetype count = std::min<qsizetype>(scan->workers, scan->hosts.size());
    workers.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        workers.push_back(_work(scan));
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    qCDebug(lcScanner) << "scan ended:" << scan->probed << "of" << scan->total << "addresses probed";
    if (scan->callbackFailure)
        std::rethrow_exception(scan->callbackFailure);
}

QCoro::Task<> ControllerScanner::_work(std::shared_ptr<Scan> scan)
{
    // The stop flag is read only before an address is taken: an address once taken is probed to
    // its end and reported, even after a cancel.
    while (scan->takesMore()) {
        const QString address = scan->hosts.at(scan->next++);
        const bool ssh = co_await attemptConnection(address, scan->sshPort, scan->timeout);
        bool gateway = false;
        if (ssh && scan->scanner)
            gateway = co_await attemptConnection(address, scan->gatewayPort, scan->timeout);
        if (ssh)
            scan->reportCandidate(address, gateway);
        ++scan->probed;
        scan->reportProgress();
    }
}

void ControllerScanner::cancel()
{
    m_cancelled = true;
    if (const std::shared_ptr<Scan> current = m_current.lock())
        current->stopped = true;
}

QCoro::Task<QStringList> ControllerScanner::localPrefixes()
{
    const QList<Interface> interfaces = m_lister ? m_lister() : platformInterfaces();
    std::set<QString> prefixes; // QString's operator< compares character by character
    for (const Interface &link : interfaces) {
        if (!carriesHomeNetwork(link)) {
            qCDebug(lcScanner) << "not sweeping" << link.name << "of kind" << link.type << link.flags;
            continue;
        }
        for (const QHostAddress &address : link.addresses) {
            if (address.isLoopback() || address.isLinkLocal())
                continue;
            // An IPv4-mapped IPv6 address ("::ffff:10.0.0.1") would pass the four-part test below
            // and give a prefix that is no IPv4 network.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || !isHomeAddress(address))
                continue;
            const QString text = address.toString();
            const QStringList parts = text.split(u'.');
            if (parts.size() != 4)
                continue;
            if (text.startsWith(QLatin1String("192.168.42.")) || text.startsWith(QLatin1String("169.254.")))
                continue;
            prefixes.insert(parts.first(3).join(u'.'));
        }
    }
    co_return QStringList(prefixes.begin(), prefixes.end());
}

QList<ControllerScanner::Interface> ControllerScanner::platformInterfaces()
{
    QList<Interface> interfaces;
    for (const QNetworkInterface &platform : QNetworkInterface::allInterfaces()) {
        Interface link;
        link.name = platform.name();
        link.type = platform.type();
        link.flags = platform.flags();
        for (const QNetworkAddressEntry &entry : platform.addressEntries())
            link.addresses.append(entry.ip());
        interfaces.append(link);
    }
    return interfaces;
}

QCoro::Task<bool> ControllerScanner::_isOpen(QString ip, quint16 port)
{
    return attemptConnection(std::move(ip), port, m_timeout);
}

} // namespace qelo
