#include "core/ssh_runner.h"

#include "core/connect_guard.h"

#include "core/errors.h"
#include "core/host_key_store.h"
#include "core/secret_text.h"
#include "core/ssh_runner_worker.h"

#include <QDir>

#include <arpa/inet.h>
#include <coroutine>

namespace qelo {

namespace {

struct OutcomeAwaiter {
    std::shared_ptr<SshRunJob> job;
    bool await_ready() const noexcept { return job->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { job->waiter = waiter; }
    void await_resume() const noexcept { }
};

// Whether a host is an IPv4 address in plain dotted decimal, or an IPv6 address.
bool isPlainAddress(const QString &host)
{
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.constData(), &v4) == 1 || ::inet_pton(AF_INET6, text.constData(), &v6) == 1;
}

} // namespace

// ---- SshRunner ----------------------------------------------------------------------------

SshRunner::SshRunner(const InstallerSettings &settings, QObject *parent)
    : QObject(parent)
    , m_connectTimeout(settings.connectTimeout)
    , m_setupTimeout(settings.sshSetupTimeout)
    , m_commandTimeout(settings.sshCommandTimeout)
    , m_drainLimit(settings.sshDrainLimit)
    , m_deadPeerWatch(settings.sshDeadPeerWatch)
    , m_pollSlice(settings.sshPollSlice)
    , m_teardownLimit(settings.sshTeardownLimit)
    , m_hostKeyLockWait(settings.hostKeyLockWait)
    , m_gone(std::make_shared<std::atomic<bool>>(false))
{
}

SshRunner::~SshRunner()
{
    m_gone->store(true);
}

QString SshRunner::knownHostsPath() const
{
    return m_knownHostsPath.isEmpty() ? HostKeyStore::defaultPath() : m_knownHostsPath;
}

QString SshRunner::keyFolder() const
{
    return m_keyFolder.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh") : m_keyFolder;
}

bool SshRunner::forgetHostKey(const QString &host, int port)
{
    return HostKeyStore(knownHostsPath(), m_hostKeyLockWait).forget(host, port);
}

QCoro::Task<SshResult> SshRunner::run(QString host, int port, QString username, QString password, QString script,
                                      QStringList arguments, OutputCallback onOutput,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    SshCommand command;
    command.command = remoteCommand(arguments);
    command.input = script.toUtf8();
    command.timeout = timeout;
    return _start(std::move(host), port, std::move(username), std::move(password), std::move(command),
                  std::move(onOutput));
}

QCoro::Task<SshResult> SshRunner::runCommand(QString host, int port, QString username, QString password,
                                             SshCommand command)
{
    return _start(std::move(host), port, std::move(username), std::move(password), std::move(command), {});
}

QCoro::Task<SshResult> SshRunner::_start(QString host, int port, QString username, QString password, SshCommand command,
                                         OutputCallback onOutput)
{
    // Only an address written plainly is taken: the resolver would read "192.168.1.010" as octal
    // (.8) and "192.168.001.005" under a name of its own, so that the address connected to, the
    // remembered host key and the one the user reads could differ.
    if (!isPlainAddress(host))
        throw QeloError(ErrorKind::controllerUnreachable, QStringLiteral("Not a plain IP address: '%1'").arg(host));
    checkConnectAllowed(host);
    auto job = std::make_shared<SshRunJob>();
    job->host = std::move(host);
    job->port = port;
    job->username = std::move(username);
    job->password = password.toUtf8();
    // This frame would hold the caller's text until the run ends; a buffer shared with the
    // caller is only let go, so that the caller can still wipe its own copy in place.
    wipeSecret(password);
    job->script = std::move(command.input);
    job->command = std::move(command.command);
    job->connectTimeout = command.connectTimeout.value_or(m_connectTimeout);
    job->cancel = std::move(command.cancel);
    job->setupTimeout = m_setupTimeout;
    job->keyFolder = keyFolder();
    job->timeout = command.timeout.value_or(m_commandTimeout);
    job->drainLimit = m_drainLimit;
    job->pollSlice = m_pollSlice;
    job->teardownLimit = m_teardownLimit;
    job->hostKeyLockWait = m_hostKeyLockWait;
    job->deadPeerWatch = m_deadPeerWatch;
    job->runningWatch = command.deadPeerWatch;
    job->knownHostsPath = knownHostsPath();
    job->onOutput = std::move(onOutput);
    job->onBytes = std::move(command.onBytes);
    job->prepare = std::move(command.prepare);
    job->runnerGone = m_gone;
    job->inbox = inboxOfThisThread();

    startSshRunWorker(job);

    // The runner may be destroyed while this waits: nothing below touches `this`. The awaiter
    // is named because GCC 12 destroys a brace-initialised co_await operand twice.
    OutcomeAwaiter outcome{job};
    co_await outcome;
    if (const auto *error = std::get_if<QeloError>(&*job->outcome))
        throw *error;
    co_return SshResult{std::get<int>(*job->outcome), std::move(job->output.text), std::move(job->errors.text)};
}

QString SshRunner::remoteCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return QStringLiteral("sh -s");
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(quoteArgument(argument));
    return QStringLiteral("sh -s -- ") + quoted.join(QLatin1Char(' '));
}

QString SshRunner::quoteArgument(const QString &argument)
{
    QString inner = argument;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

} // namespace qelo
