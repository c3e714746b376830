#include "core/ssh_runner.h"

#include "core/connect_guard.h"

#include "core/errors.h"
#include "core/host_key_store.h"
#include "core/secret_text.h"
#include "core/ssh_runner_worker.h"

#include <cerrno>
#include <coroutine>
#include <cstring>

namespace qelo {

namespace {

struct OutcomeAwaiter {
    std::shared_ptr<SshRunJob> job;
    bool await_ready() const noexcept { return job->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { job->waiter = waiter; }
    void await_resume() const noexcept { }
};

} // namespace

// ---- SshRunner ----------------------------------------------------------------------------

SshRunner::SshRunner(std::chrono::milliseconds connectTimeout, QObject *parent)
    : QObject(parent)
    , m_connectTimeout(connectTimeout)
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

bool SshRunner::forgetHostKey(const QString &host, int port)
{
    return HostKeyStore(knownHostsPath()).forget(host, port);
}

QCoro::Task<SshResult> SshRunner::run(QString host, int port, QString username, QString password, QString script,
                                      QStringList arguments, OutputCallback onOutput, std::chrono::milliseconds timeout,
                                      std::optional<QString> keepOnlyLinesStartingWith)
{
    checkConnectAllowed(host);
    auto job = std::make_shared<SshRunJob>();
    job->host = std::move(host);
    job->port = port;
    job->username = std::move(username);
    job->password = password.toUtf8();
    // This frame would hold the caller's text until the run ends; a buffer shared with the
    // caller is only let go, so that the caller can still wipe its own copy in place.
    wipeSecret(password);
    job->script = script.toUtf8();
    job->command = remoteCommand(arguments);
    job->connectTimeout = m_connectTimeout;
    job->setupTimeout = m_setupTimeout;
    job->timeout = timeout;
    if (keepOnlyLinesStartingWith)
        job->kept[0] = job->kept[1] = KeptLines(*keepOnlyLinesStartingWith);
    job->keptLinePrefix = std::move(keepOnlyLinesStartingWith);
    job->knownHostsPath = knownHostsPath();
    job->onOutput = std::move(onOutput);
    job->runnerGone = m_gone;
    job->inbox = inboxOfThisThread();

    startSshRunWorker(job);

    // The runner may be destroyed while this waits: nothing below touches `this`. The awaiter
    // is named because GCC 12 destroys a brace-initialised co_await operand twice.
    OutcomeAwaiter outcome{job};
    co_await outcome;
    if (const auto *error = std::get_if<QString>(&*job->outcome))
        throw QeloError(*error);
    co_return SshResult{std::get<int>(*job->outcome), std::move(job->outputs[0]), std::move(job->outputs[1])};
}

QString SshRunner::remoteCommand(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return QStringLiteral("sh -s");
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(_quote(argument));
    return QStringLiteral("sh -s -- ") + quoted.join(QLatin1Char(' '));
}

QString SshRunner::_quote(const QString &argument)
{
    QString inner = argument;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString SshRunner::_connectFailureText(int systemError, const QString &host, int port)
{
    // Fixed English words for the cases the user-facing messages are chosen by: the system's
    // own texts follow the user's language.
    QString what;
    switch (systemError) {
    case ETIMEDOUT:
        what = QStringLiteral("Connection timed out");
        break;
    case ECONNREFUSED:
        what = QStringLiteral("Connection refused");
        break;
    case EHOSTUNREACH:
        what = QStringLiteral("Host unreachable (no route to host)");
        break;
    case ENETUNREACH:
        what = QStringLiteral("Network unreachable");
        break;
    default:
        what = QString::fromLocal8Bit(std::strerror(systemError));
        break;
    }
    return QStringLiteral("%1, host: %2, port: %3").arg(what, host).arg(port);
}

bool isAuthFailure(const QString &errorText)
{
    // Its detail lists algorithm names that the server chose.
    if (isNoCommonAlgorithm(errorText))
        return false;
    const QString lower = errorText.toLower();
    return lower.contains(QLatin1String("auth")) || lower.contains(QLatin1String("password"))
        || lower.contains(QLatin1String("permission denied"));
}

QString friendlySshError(const QString &errorText, const QString &factoryPassword)
{
    const QString lower = errorText.toLower();
    if (isNoCommonAlgorithm(errorText))
        return QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому безопасно "
                              "подключиться нельзя. Обнови прошивку контроллера.");
    if (isAuthFailure(errorText))
        return QStringLiteral("Контроллер не принял логин или пароль. По умолчанию это root / ") + factoryPassword
            + QLatin1Char('.');
    if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout")))
        return QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
    if (lower.contains(QLatin1String("refused")))
        return QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт.");
    if (lower.contains(QLatin1String("unreachable")) || lower.contains(QLatin1String("failed host lookup")))
        return QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");
    // The key check's own words are for the log; the user reads why the connection stopped.
    if (HostKeyStore::isChangedKeyText(errorText))
        return HostKeyStore::changedKeyMessage();
    return QStringLiteral("Не удалось подключиться: ") + errorText;
}

bool isHostKeyChanged(const QString &errorText)
{
    return HostKeyStore::isChangedKeyText(errorText);
}

namespace {
const QString _noCommonAlgorithmMark = QStringLiteral("No algorithm in common with the controller's SSH server");
}

QString noCommonAlgorithmText(const QString &detail)
{
    return _noCommonAlgorithmMark + QStringLiteral(" (") + detail + QLatin1Char(')');
}

bool isNoCommonAlgorithm(const QString &errorText)
{
    return errorText.contains(_noCommonAlgorithmMark);
}

namespace {
const QString _scriptCutOffMark = QStringLiteral("The script was cut off while it was being sent");
}

QString scriptCutOffText(const QString &reason)
{
    return _scriptCutOffMark + QStringLiteral(" (") + reason
        + QStringLiteral("); the controller may have run the part it received");
}

bool isScriptCutOff(const QString &errorText)
{
    return errorText.contains(_scriptCutOffMark);
}

} // namespace qelo
