#include "core/ssh_runner_worker.h"

#include "core/errors.h"
#include "core/host_key_store.h"
#include "core/platform_socket.h"
#include "core/platform_thread.h"
#include "core/secret_text.h"
#include "core/ssh_runner_login.h"
#include "core/utf8_stream_decoder.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThreadStorage>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <variant>

Q_LOGGING_CATEGORY(lcSshWorker, "qelo.ssh", QtWarningMsg)

namespace qelo {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = SshRunOutcome;

// What we offer in the handshake, as OpenSSH's client does: no SHA-1 key exchange, no CBC
// ciphers, no RSA signatures with SHA-1. Named here rather than left to the library's defaults,
// which a distribution may widen.
constexpr const char *keyExchanges = "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
                                     "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
                                     "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
                                     "diffie-hellman-group14-sha256";
constexpr const char *hostKeyTypes = "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
                                     "rsa-sha2-512,rsa-sha2-256";
constexpr const char *ciphers = "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
                                "aes128-gcm@openssh.com,aes256-gcm@openssh.com";
constexpr const char *macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
                             "hmac-sha2-256,hmac-sha2-512,hmac-sha1";

std::atomic<quint64> waitTurnsSoFar{0};

// ---- Threads and delivery -------------------------------------------------------------------
//
// libssh blocks, and a run may last ten minutes, so every run does its libssh work on a thread
// of its own (the global thread pool has as many threads as the PC has cores, and long runs
// would starve it). The worker hands each piece of output, and last the result, to the thread
// that called run with QMetaObject::invokeMethod(receiver, …, Qt::QueuedConnection) on a single
// receiver: Qt delivers the events of one receiver in the order they were posted, so the result
// can never overtake a piece, and onOutput runs on the caller's event loop one piece at a time,
// without locks.
// The worker reads, and never grows a buffer of tens of megabytes (mostly page faults), which
// would have it read the connection more slowly: the pieces travel as bytes, and the caller's
// thread decodes them and collects the outputs. A caller that asks for it (SshCommand::prepare)
// has its pieces made ready on the worker instead, each once, in pieces that need no growing:
// a long operation's output is decoded and scanned there, and its loop stays free for the user.
// Pieces that arrive while a delivery is on its way go with it, so a fast stream wakes the
// caller's loop once a turn rather than once a piece.
// The receiver is one object per calling thread that lives as long as the thread does, not the
// runner, which its owner may destroy mid-run. Workers post to it under a lock and stop when it
// has gone.

} // namespace

struct InboxLink {
    std::mutex lock;
    QObject *receiver = nullptr;
};

namespace {

class InboxObject final : public QObject {
public:
    InboxObject()
        : link(std::make_shared<InboxLink>())
    {
        link->receiver = this;
    }
    ~InboxObject() override
    {
        std::lock_guard guard(link->lock);
        link->receiver = nullptr;
    }
    const std::shared_ptr<InboxLink> link;
};

} // namespace

std::shared_ptr<InboxLink> inboxOfThisThread()
{
    // Deleted when the thread ends (for the main thread: with the application object).
    static QThreadStorage<InboxObject *> inboxes;
    if (!inboxes.hasLocalData())
        inboxes.setLocalData(new InboxObject);
    return inboxes.localData()->link;
}

namespace {

template<typename Delivery>
void post(InboxLink &link, Delivery &&delivery)
{
    std::lock_guard guard(link.lock);
    if (link.receiver)
        QMetaObject::invokeMethod(link.receiver, std::forward<Delivery>(delivery), Qt::QueuedConnection);
}

// Counts the worker threads still running, so that the application's teardown can tell them to
// stop and wait for them briefly: no thread should be inside libssh or OpenSSL while the process
// unloads them.
class WorkerCensus {
public:
    void enter()
    {
        std::lock_guard guard(m_lock);
        ++m_live;
    }
    void leave()
    {
        {
            std::lock_guard guard(m_lock);
            --m_live;
        }
        m_changed.notify_all();
    }
    bool closing() const { return m_closing.load(); }
    void closeAndWait(std::chrono::milliseconds limit)
    {
        m_closing = true;
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, limit, [this] { return m_live == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_live = 0;
    std::atomic<bool> m_closing{false};
};

WorkerCensus &census()
{
    static auto *everyone = new WorkerCensus; // never destroyed: detached threads may still use it
    return *everyone;
}

// The application's teardown waits this long for runs still on their threads: the limit of the
// runner that started the latest run.
std::atomic<std::chrono::milliseconds::rep> teardownLimitMs{0};

void ensureTeardownHook(std::chrono::milliseconds limit)
{
    teardownLimitMs = limit.count();
    static std::once_flag once;
    std::call_once(once, [] {
        qAddPostRoutine([] { census().closeAndWait(std::chrono::milliseconds(teardownLimitMs.load())); });
    });
}
} // namespace

bool SshRunJob::abandoned() const
{
    return runnerGone->load() || census().closing();
}

SshRunJob::~SshRunJob()
{
    wipeSecret(password);
}

bool SshRunJob::takeArrivedPieces(bool all)
{
    // A backlog is worked off over several turns, so that the screens are drawn and the user is
    // answered in between.
    constexpr qsizetype bytesPerTurn = 1 << 20;
    std::vector<Piece> arrived;
    bool more = false;
    {
        std::lock_guard guard(piecesLock);
        qsizetype bytes = 0;
        while (!pieces.empty() && (all || bytes < bytesPerTurn)) {
            bytes += pieces.front().size;
            arrived.push_back(std::move(pieces.front()));
            pieces.pop_front();
        }
        more = !pieces.empty();
        deliveryPosted = more; // the caller posts the next delivery for the rest
    }
    for (const Piece &piece : arrived) {
        if (piece.prepared)
            handOnPrepared(piece.prepared);
        else if (onBytes)
            handOnBytes(piece.stream, piece.bytes);
        else
            handOn(piece.stream, textOf(piece.stream).decoder.decode(piece.bytes));
    }
    return more;
}

void SshRunJob::handOnBytes(SshStream stream, const QByteArray &bytes)
{
    if (runnerGone->load())
        return;
    try {
        onBytes(stream, bytes);
    } catch (const std::exception &error) {
        qCWarning(lcSshWorker) << "an output listener failed:" << error.what();
    }
}

void SshRunJob::handOnPrepared(const std::function<void()> &work)
{
    if (runnerGone->load())
        return;
    try {
        work();
    } catch (const std::exception &error) {
        qCWarning(lcSshWorker) << "an output listener failed:" << error.what();
    }
}

void SshRunJob::finishOutputs()
{
    takeArrivedPieces(true);
    if (onBytes || prepare)
        return;
    for (SshStream stream : {SshStream::output, SshStream::errors})
        handOn(stream, textOf(stream).decoder.finish());
}

void SshRunJob::handOn(SshStream stream, const QString &text)
{
    if (text.isEmpty())
        return;
    textOf(stream).text += text;
    if (runnerGone->load() || !onOutput)
        return;
    try {
        onOutput(text);
    } catch (const std::exception &error) {
        qCWarning(lcSshWorker) << "an output listener failed:" << error.what();
    }
}

quint64 sshRunWaitTurns()
{
    return waitTurnsSoFar.load();
}

namespace {

// ---- The worker -----------------------------------------------------------------------------

// The host key algorithms to ask for: those of the key types remembered for the host first, as
// OpenSSH's client does, so that a controller that gained a key of another type (a firmware
// update does this) still shows the key we know; then the others in our order.
QByteArray hostKeyTypesPreferring(const QStringList &rememberedTypes)
{
    QByteArrayList ours = QByteArray(hostKeyTypes).split(',');
    QByteArrayList first;
    for (const QString &type : rememberedTypes) {
        const QByteArray name = type.toLatin1();
        // A remembered RSA key is asked for with the SHA-2 signatures; SHA-1 stays off.
        const QByteArrayList algorithms =
            name == "ssh-rsa" ? QByteArrayList{"rsa-sha2-512", "rsa-sha2-256"} : QByteArrayList{name};
        for (const QByteArray &algorithm : algorithms) {
            if (ours.removeAll(algorithm) > 0)
                first.append(algorithm);
        }
    }
    return (first + ours).join(',');
}

// Takes the pieces waiting for the calling thread there, a turn's share at a time.
void postDelivery(const std::shared_ptr<SshRunJob> &job)
{
    post(*job->inbox, [job] {
        if (job->takeArrivedPieces())
            postDelivery(job);
    });
}

struct RunFailure {
    QeloError error;
};

// How long to wait in one turn, at most `slice`, before the deadline: 0 or less once it has passed.
int sliceBefore(Clock::time_point deadline, std::chrono::milliseconds slice)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::min<std::chrono::milliseconds>(left, slice).count());
}

QString describeDuration(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    return QStringLiteral("%1 ms").arg(duration.count());
}

// One run from the TCP connection to the closed session, on the run's own thread. The session
// is non-blocking: every wait is a short poll turn, so that deadlines and the runner's going
// away are noticed soon, whatever the peer does.
class RunWorker {
public:
    explicit RunWorker(std::shared_ptr<SshRunJob> job)
        : m_job(std::move(job))
    {
    }
    RunWorker(const RunWorker &) = delete;
    RunWorker &operator=(const RunWorker &) = delete;
    ~RunWorker() { close(); }

    // The exit status, or -1 when the command reported none.
    int run()
    {
        connectTcp();
        startSession();
        // Before any password leaves this machine.
        if (auto keyProblem =
                HostKeyStore(m_job->knownHostsPath, m_job->hostKeyLockWait).verify(m_session, m_job->host, m_job->port))
            fail(std::move(*keyProblem));
        login();
        openChannel();
        startCommand();
        sendScript();
        awaitEnd();
        drain();
        // What the decoders still hold reaches the caller before the result.
        post(*m_job->inbox, [job = m_job] { job->finishOutputs(); });
        qCDebug(lcSshWorker) << "run on" << m_job->host << "ended with" << m_exitStatus;
        return m_exitStatus;
    }

private:
    [[noreturn]] void fail(QeloError error)
    {
        qCDebug(lcSshWorker) << "run on" << m_job->host << "failed:" << error.text();
        throw RunFailure{std::move(error)};
    }
    [[noreturn]] void fail(ErrorKind kind, const QString &text) { fail(QeloError(kind, text)); }
    [[noreturn]] void fail(const QString &text) { fail(QeloError(text)); }

    QString libsshError() const { return QString::fromUtf8(ssh_get_error(m_session)); }

    void failIfAbandoned()
    {
        if (m_job->abandoned())
            fail(QStringLiteral("The SSH run was abandoned before it ended"));
        if (m_job->cancelled())
            fail(ErrorKind::cancelled, QStringLiteral("The SSH run was stopped by its caller"));
    }

    QString lostText(const char *when) const
    {
        return QStringLiteral("Connection lost %1: %2").arg(QLatin1String(when), libsshError());
    }
    [[noreturn]] void failLost(const char *when) { fail(ErrorKind::connectionLost, lostText(when)); }

    [[noreturn]] void failSetupTimedOut(const char *stage)
    {
        fail(ErrorKind::controllerSilent,
             QStringLiteral("SSH setup timed out after %1 while waiting for the %2, host: %3, port: %4")
                 .arg(describeDuration(m_job->setupTimeout), QLatin1String(stage), m_job->host)
                 .arg(m_job->port));
    }

    bool sessionDead() const { return sshConnectionGone(m_session); }

    // Waits one poll turn, at most until the deadline; false when the deadline has passed.
    // Callers look at the connection before every turn: a closed socket makes the poll return at
    // once, and a loop that waits on it would spin.
    bool turn(Clock::time_point deadline)
    {
        failIfAbandoned();
        const int wait = sliceBefore(deadline, m_job->pollSlice);
        if (wait <= 0)
            return false;
        ++waitTurnsSoFar;
        if (ssh_event_dopoll(m_event, wait) == SSH_ERROR && !sessionDead())
            std::this_thread::sleep_for(5ms); // a failed poll must not turn into a busy loop
        return true;
    }

    // Repeats a non-blocking libssh step until it settles, within the setup limit; SSH_ERROR
    // once the connection is gone.
    template<typename Step>
    int settle(const char *stage, int again, Step step)
    {
        for (;;) {
            const int rc = step();
            if (rc != again)
                return rc;
            if (sessionDead())
                return SSH_ERROR;
            if (!turn(m_setupDeadline))
                failSetupTimedOut(stage);
        }
    }

    void connectTcp();
    int awaitConnected(int fd, Clock::time_point deadline);
    void keepWatch(int fd) const;
    void startSession();
    void setOption(ssh_options_e option, const void *value, const char *name);
    void login();
    void openChannel();
    void startCommand();
    void sendScript();
    void flushScript(Clock::time_point deadline);
    [[noreturn]] void failCutOff(const QString &reason);
    QString sendTimedOutText() const;
    void awaitEnd();
    void drain();
    void deliver(SshStream stream, QByteArray bytes);
    void close();

    static int onData(ssh_session, ssh_channel, void *data, uint32_t len, int isStderr, void *self)
    {
        auto *worker = static_cast<RunWorker *>(self);
        const SshStream stream = isStderr ? SshStream::errors : SshStream::output;
        worker->deliver(stream, QByteArray(static_cast<const char *>(data), qsizetype(len)));
        return int(len);
    }
    static void onEof(ssh_session, ssh_channel, void *self) { static_cast<RunWorker *>(self)->m_eof = true; }
    static void onClose(ssh_session, ssh_channel, void *self) { static_cast<RunWorker *>(self)->m_closed = true; }
    static void onExitStatus(ssh_session, ssh_channel, int status, void *self)
    {
        auto *worker = static_cast<RunWorker *>(self);
        worker->m_exitStatus = status;
        worker->m_ended = true;
    }
    static void onExitSignal(ssh_session, ssh_channel, const char *signal, int, const char *, const char *, void *self)
    {
        // A command ended by a signal reports no status: the result keeps -1.
        qCDebug(lcSshWorker) << "remote command ended by signal" << signal;
        static_cast<RunWorker *>(self)->m_ended = true;
    }

    std::shared_ptr<SshRunJob> m_job;
    int m_fd = -1;
    ssh_session m_session = nullptr;
    ssh_event m_event = nullptr;
    ssh_channel m_channel = nullptr;
    ssh_channel_callbacks_struct m_callbacks{}; // libssh keeps a pointer: it must outlive the channel
    Clock::time_point m_setupDeadline;
    int m_exitStatus = -1;
    bool m_ended = false; // the command reported its end (exit status or signal)
    bool m_eof = false;
    bool m_closed = false;
};

void RunWorker::connectTcp()
{
    const auto deadline = Clock::now() + m_job->connectTimeout;
    const QByteArray host = m_job->host.toUtf8();
    const QByteArray service = QByteArray::number(m_job->port);
    // Numbers only: the runner took only a plain address.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (const int rc = ::getaddrinfo(host.constData(), service.constData(), &hints, &found); rc != 0 || !found) {
        qCDebug(lcSshWorker) << "host lookup of" << m_job->host << "failed:" << ::gai_strerror(rc);
        fail(ErrorKind::controllerUnreachable, QStringLiteral("Failed host lookup: '%1'").arg(m_job->host));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    int lastError = ETIMEDOUT;
    for (const addrinfo *address = found; address && Clock::now() < deadline; address = address->ai_next) {
        m_fd = platform::openNonBlockingSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (m_fd < 0) {
            lastError = errno;
            continue;
        }
        int error = ::connect(m_fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS)
            error = awaitConnected(m_fd, deadline);
        if (error == 0) {
            platform::sendSmallPacketsAtOnce(m_fd);
            keepWatch(m_fd);
            return;
        }
        ::close(m_fd);
        m_fd = -1;
        lastError = error;
    }
    fail(connectFailure(lastError, m_job->host, m_job->port));
}

// A controller that vanishes (its cable pulled, its power gone) says nothing, and a run would
// wait out its whole limit. Probes of the connection notice it within the watch's limits; the
// controller's kernel answers them even while a script prints nothing for minutes, so a long
// quiet run is never cut.
void RunWorker::keepWatch(int fd) const
{
    platform::watchForDeadPeer(fd, m_job->deadPeerWatch);
}

// The error of a connection attempt in progress: 0 once connected, ETIMEDOUT at the deadline.
int RunWorker::awaitConnected(int fd, Clock::time_point deadline)
{
    for (;;) {
        failIfAbandoned();
        const int wait = sliceBefore(deadline, m_job->pollSlice);
        if (wait <= 0)
            return ETIMEDOUT;
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, wait);
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready <= 0)
            continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            return errno;
        return error;
    }
}

void RunWorker::setOption(ssh_options_e option, const void *value, const char *name)
{
    if (ssh_options_set(m_session, option, value) != SSH_OK)
        fail(QStringLiteral("The SSH client did not accept the %1: %2").arg(QLatin1String(name), libsshError()));
}

void RunWorker::startSession()
{
    m_session = ssh_new();
    m_event = ssh_event_new();
    if (!m_session || !m_event)
        fail(QStringLiteral("Could not create an SSH session"));

    const QByteArray host = m_job->host.toUtf8();
    const QByteArray user = m_job->username.toUtf8();
    const unsigned int port = unsigned(m_job->port);
    const long limitSeconds =
        long(std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(m_job->setupTimeout).count()));
    const bool processConfig = false; // ~/.ssh/config could change the port, the key files and the checks
    const int on = 1;
    setOption(SSH_OPTIONS_FD, &m_fd, "connection");
    setOption(SSH_OPTIONS_HOST, host.constData(), "host"); // also the key of the remembered host key
    setOption(SSH_OPTIONS_PORT, &port, "port");
    // Debian's libssh refuses user names holding shell characters.
    if (ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData()) != SSH_OK)
        fail(QStringLiteral("The SSH client did not accept the user name '%1'").arg(m_job->username));
    setOption(SSH_OPTIONS_PROCESS_CONFIG, &processConfig, "configuration switch");
    // The host key store reads and writes the remembered keys itself; libssh would otherwise read
    // the file during the handshake too, and skip lines it cannot parse.
    setOption(SSH_OPTIONS_KNOWNHOSTS, "/dev/null", "file of remembered host keys");
    setOption(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "system-wide host keys");
    setOption(SSH_OPTIONS_KEY_EXCHANGE, keyExchanges, "key exchange methods");
    const QByteArray hostKeyOrder = hostKeyTypesPreferring(
        HostKeyStore(m_job->knownHostsPath, m_job->hostKeyLockWait).rememberedKeyTypes(m_job->host, m_job->port));
    setOption(SSH_OPTIONS_HOSTKEYS, hostKeyOrder.constData(), "host key types");
    setOption(SSH_OPTIONS_CIPHERS_C_S, ciphers, "ciphers");
    setOption(SSH_OPTIONS_CIPHERS_S_C, ciphers, "ciphers");
    setOption(SSH_OPTIONS_HMAC_C_S, macs, "message authentication codes");
    setOption(SSH_OPTIONS_HMAC_S_C, macs, "message authentication codes");
    setOption(SSH_OPTIONS_PUBKEY_AUTH, &on, "key login switch");
    setOption(SSH_OPTIONS_KBDINT_AUTH, &on, "keyboard-interactive switch");
    setOption(SSH_OPTIONS_TIMEOUT, &limitSeconds, "timeout");
    ssh_set_blocking(m_session, 0);

    m_setupDeadline = Clock::now() + m_job->setupTimeout;
    int rc = ssh_connect(m_session);
    if (rc != SSH_ERROR && ssh_event_add_session(m_event, m_session) != SSH_OK)
        fail(QStringLiteral("Could not watch the SSH session"));
    if (rc == SSH_AGAIN)
        rc = settle("handshake", SSH_AGAIN, [this] { return ssh_connect(m_session); });
    if (rc != SSH_OK) {
        const QString detail = libsshError();
        qCDebug(lcSshWorker) << "handshake with" << m_job->host << "failed:" << detail;
        // No algorithm in common is no refused login: no password can ever help.
        if (detail.contains(QLatin1String("no match for method")))
            fail(ErrorKind::noCommonAlgorithm,
                 QStringLiteral("No algorithm in common with the controller's SSH server (%1)").arg(detail));
        // A peer that drops the connection and a broken network look alike: no password was
        // refused, and a try later may well get in.
        fail(ErrorKind::handshakeDropped, QStringLiteral("Connection closed before authentication: %1").arg(detail));
    }
}

void RunWorker::login()
{
    auto problem =
        sshLogIn(m_session, m_job->password, SshUserKeys{m_job->keyFolder},
                 [this](int again, const std::function<int()> &call) { return settle("login", again, call); });
    // Overwritten once used, so that the password stays in memory no longer than needed.
    wipeSecret(m_job->password);
    if (problem)
        fail(std::move(*problem));
}

void RunWorker::openChannel()
{
    m_channel = ssh_channel_new(m_session);
    if (!m_channel)
        fail(QStringLiteral("Could not create a command channel: %1").arg(libsshError()));
    // Registered before the command starts, so that no output can arrive unseen; data comes in
    // one call per packet, both outputs in their order of arrival.
    ssh_callbacks_init(&m_callbacks);
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &RunWorker::onData;
    m_callbacks.channel_eof_function = &RunWorker::onEof;
    m_callbacks.channel_close_function = &RunWorker::onClose;
    m_callbacks.channel_exit_status_function = &RunWorker::onExitStatus;
    m_callbacks.channel_exit_signal_function = &RunWorker::onExitSignal;
    if (ssh_set_channel_callbacks(m_channel, &m_callbacks) != SSH_OK)
        fail(QStringLiteral("Could not listen to the command channel: %1").arg(libsshError()));

    const int rc = settle("command channel", SSH_AGAIN, [this] { return ssh_channel_open_session(m_channel); });
    if (rc == SSH_OK)
        return;
    if (sessionDead())
        fail(ErrorKind::connectionLost, QStringLiteral("Connection closed while waiting for channel open"));
    fail(ErrorKind::commandRefused,
         QStringLiteral("The controller did not open a command channel: %1").arg(libsshError()));
}

void RunWorker::startCommand()
{
    const QByteArray command = m_job->command.toUtf8();
    const int rc = settle("start of the command", SSH_AGAIN,
                          [&] { return ssh_channel_request_exec(m_channel, command.constData()); });
    if (rc == SSH_OK)
        return;
    if (sessionDead())
        failLost("while the command was starting");
    fail(ErrorKind::commandRefused, QStringLiteral("Failed to execute"));
}

// The command has started: `sh -s` reads its script as it goes, so a long script whose first
// commands take a while is taken in slowly. Sending is bounded by the run's own limit, not by
// the setup limit. Once the command runs, a send that breaks off leaves the controller with part
// of the script, which the caller must know.
void RunWorker::sendScript()
{
    const auto deadline = Clock::now() + m_job->timeout;
    const QByteArray &script = m_job->script;
    qsizetype sent = 0;
    while (sent < script.size()) {
        if (m_ended || m_closed)
            return; // the command ended without reading all of its script: it is its answer
        if (sessionDead())
            failCutOff(lostText("while sending the script"));
        const auto piece = uint32_t(std::min<qsizetype>(script.size() - sent, 1 << 20));
        const int written = ssh_channel_write(m_channel, script.constData() + sent, piece);
        if (written == SSH_ERROR) {
            if (m_ended || m_closed)
                return;
            if (sessionDead())
                failCutOff(lostText("while sending the script"));
            failCutOff(QStringLiteral("Could not send the script: %1").arg(libsshError()));
        }
        sent += written;
        if (sent < script.size() && !turn(deadline))
            failCutOff(sendTimedOutText());
    }
    if (ssh_channel_send_eof(m_channel) == SSH_ERROR && !m_ended && !m_closed) {
        if (sessionDead())
            failCutOff(lostText("while sending the script"));
        fail(ErrorKind::connectionLost, QStringLiteral("Could not close the script's input: %1").arg(libsshError()));
    }
    flushScript(deadline);
}

// Waits until libssh has handed everything to the connection.
void RunWorker::flushScript(Clock::time_point deadline)
{
    while (ssh_get_status(m_session) & SSH_WRITE_PENDING) {
        if (m_ended || m_closed)
            return;
        if (sessionDead())
            failCutOff(lostText("while sending the script"));
        if (!turn(deadline))
            failCutOff(sendTimedOutText());
    }
}

void RunWorker::failCutOff(const QString &reason)
{
    fail(ErrorKind::scriptCutOff,
         QStringLiteral("The script was cut off while it was being sent (%1); the controller "
                        "may have run the part it received")
             .arg(reason));
}

QString RunWorker::sendTimedOutText() const
{
    return QStringLiteral("Command timeout: the controller did not take the whole script within %1")
        .arg(describeDuration(m_job->timeout));
}

void RunWorker::awaitEnd()
{
    const auto deadline = Clock::now() + m_job->timeout;
    // Set only now: while the script was on its way, a controller that read it slowly could keep
    // its window shut for a while, which is no broken link.
    if (m_job->runningWatch)
        platform::watchForDeadPeer(ssh_get_fd(m_session), *m_job->runningWatch);
    while (!m_ended && !m_closed) {
        if (sessionDead())
            failLost("while the script was running");
        if (!turn(deadline))
            fail(ErrorKind::runLimit,
                 QStringLiteral("Command timeout: the script did not end within %1")
                     .arg(describeDuration(m_job->timeout)));
    }
}

void RunWorker::drain()
{
    const auto deadline = Clock::now() + m_job->drainLimit;
    while (!m_eof && !m_closed && !sessionDead() && turn(deadline)) { }
    if (!m_eof && !m_closed)
        qCDebug(lcSshWorker) << "output of" << m_job->host << "still open after the command ended; not waiting longer";
}

// The bytes go to the calling thread as they came, or as the caller's `prepare` made them ready
// here: a caller that would otherwise decode and scan megabytes on its own event loop (an
// operation's log) does it on this thread, so that its loop only takes in finished pieces.
void RunWorker::deliver(SshStream stream, QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype size = bytes.size();
    std::function<void()> prepared;
    if (m_job->prepare) {
        try {
            prepared = m_job->prepare(stream, bytes);
        } catch (const std::exception &error) {
            qCWarning(lcSshWorker) << "preparing a piece of output failed:" << error.what();
        }
        if (!prepared)
            return;
        bytes.clear();
    }
    {
        std::lock_guard guard(m_job->piecesLock);
        m_job->pieces.push_back({stream, std::move(bytes), std::move(prepared), size});
        if (std::exchange(m_job->deliveryPosted, true))
            return; // the delivery already on its way takes this piece too
    }
    postDelivery(m_job);
}

void RunWorker::close()
{
    if (m_event) {
        if (m_session)
            ssh_event_remove_session(m_event, m_session);
        ssh_event_free(m_event);
    }
    if (m_session) {
        if (m_channel && ssh_channel_is_open(m_channel))
            ssh_channel_close(m_channel);
        // libssh closes the socket itself on some error paths; it is ours to close only while
        // the session still holds it, or another thread's new socket could be closed.
        const bool socketStillOurs = m_fd >= 0 && ssh_get_fd(m_session) == m_fd;
        ssh_disconnect(m_session);
        ssh_free(m_session); // frees the channel too
        if (socketStillOurs)
            ::close(m_fd);
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void workerMain(const std::shared_ptr<SshRunJob> &job)
{
    Outcome outcome;
    try {
        RunWorker worker(job);
        outcome = worker.run();
    } catch (const RunFailure &failure) {
        outcome = failure.error;
    } catch (const std::exception &error) {
        outcome =
            QeloError(QStringLiteral("The SSH run failed unexpectedly: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    // Also when the run ended before the login (no connection, a changed host key, a failed
    // handshake), the password goes now, not when the caller's side lets go of the job.
    wipeSecret(job->password);
    // The session is closed by now: the worker's destructor ran before we got here.
    post(*job->inbox, [job, outcome] {
        job->onOutput = nullptr; // released on the thread it belongs to
        job->onBytes = nullptr;
        job->prepare = nullptr;
        job->outcome = outcome;
        if (const auto waiter = std::exchange(job->waiter, nullptr))
            waiter.resume();
    });
}

} // namespace

QeloError connectFailure(int systemError, const QString &host, int port)
{
    // Fixed English words for the log: the system's own texts follow the user's language.
    QString what;
    ErrorKind kind = ErrorKind::unclassified;
    switch (systemError) {
    case ETIMEDOUT:
        what = QStringLiteral("Connection timed out");
        kind = ErrorKind::controllerSilent;
        break;
    case ECONNREFUSED:
        what = QStringLiteral("Connection refused");
        kind = ErrorKind::controllerRefused;
        break;
    case EHOSTUNREACH:
        what = QStringLiteral("Host unreachable (no route to host)");
        kind = ErrorKind::controllerUnreachable;
        break;
    case ENETUNREACH:
        what = QStringLiteral("Network unreachable");
        kind = ErrorKind::controllerUnreachable;
        break;
    default:
        what = QString::fromLocal8Bit(std::strerror(systemError));
        break;
    }
    return QeloError(kind, QStringLiteral("%1, host: %2, port: %3").arg(what, host).arg(port));
}

void startSshRunWorker(const std::shared_ptr<SshRunJob> &job)
{
    ensureTeardownHook(job->teardownLimit);
    census().enter();
    try {
        std::thread([job] {
            // Named, so that a look at the application's threads tells its runs apart.
            platform::nameThisThread("qelo-ssh-run");
            workerMain(job);
            census().leave();
        }).detach();
    } catch (const std::system_error &error) {
        census().leave();
        throw QeloError(QStringLiteral("Could not start the SSH run: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

} // namespace qelo
