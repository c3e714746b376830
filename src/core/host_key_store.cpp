#include "core/host_key_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHostKeys, "qelo.ssh.hostkeys", QtInfoMsg)

namespace qelo {

namespace {

// One lock for every known-hosts file of the process: runs check keys on threads of their
// own, and libssh appends to the file while a forget may be rewriting it.
std::mutex &_fileLock()
{
    static std::mutex lock;
    return lock;
}

const QString _changedKeyMark = QStringLiteral("Host key changed: ");
const QString _changedKeyMessage = QStringLiteral("Ключ контроллера изменился с прошлого подключения — так бывает после "
                                                  "переустановки. Соединение остановлено до входа.");

QString _systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p, giving every folder it creates owner-only permissions.
bool _makeFolders(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !_makeFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

HostKeyStore::HostKeyStore(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

QString HostKeyStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/known_hosts");
}

QString HostKeyStore::entryName(const QString &host, int port)
{
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

QString HostKeyStore::changedKeyText(const QString &host, int port)
{
    return _changedKeyMark
        + QStringLiteral("the controller at %1, port %2 presents a different SSH host key than the one "
                         "remembered for it (as after a reinstall of the controller). The connection was "
                         "stopped before login.")
              .arg(host)
              .arg(port);
}

QString HostKeyStore::changedKeyMessage()
{
    return _changedKeyMessage;
}

bool HostKeyStore::isChangedKeyText(const QString &text)
{
    return text.contains(_changedKeyMark) || text.startsWith(_changedKeyMessage);
}

QString HostKeyStore::prepareFile() const
{
    const QString folder = QFileInfo(m_path).path();
    if (!_makeFolders(folder))
        return QStringLiteral("Could not create the folder of remembered host keys %1: %2").arg(folder, _systemError(errno));
    const QByteArray file = QFile::encodeName(m_path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("Could not open the file of remembered host keys %1: %2").arg(m_path, _systemError(errno));
    // A file made by an older version or by hand may be readable by others: it is ours alone.
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

QString HostKeyStore::verify(ssh_session session, const QString &host, int port) const
{
    std::lock_guard guard(_fileLock());
    if (QString problem = prepareFile(); !problem.isEmpty())
        return problem;
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: // only a key of another type is on file: as good as changed
        qCWarning(lcHostKeys) << "host key changed for" << entryName(host, port);
        return changedKeyText(host, port);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            return QStringLiteral("Could not remember the host key of %1, port %2: %3")
                .arg(host)
                .arg(port)
                .arg(QString::fromUtf8(ssh_get_error(session)));
        qCDebug(lcHostKeys) << "remembered the host key of" << entryName(host, port);
        return {};
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return QStringLiteral("Could not check the host key of %1, port %2: %3")
        .arg(host)
        .arg(port)
        .arg(QString::fromUtf8(ssh_get_error(session)));
}

bool HostKeyStore::forget(const QString &host, int port) const
{
    std::lock_guard guard(_fileLock());
    QFile in(m_path);
    if (!in.exists())
        return true;
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QString name = entryName(host, port);
    QByteArray kept;
    bool dropped = false;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        // A line that names several hosts goes whole: they share the key that changed.
        const QByteArray hosts = line.trimmed().split(' ').value(0);
        bool matches = false;
        for (const QByteArray &entry : hosts.split(','))
            matches = matches || QString::fromUtf8(entry).compare(name, Qt::CaseInsensitive) == 0;
        if (matches)
            dropped = true;
        else
            kept += line;
    }
    in.close();
    if (!dropped)
        return true;

    // Written beside the file and renamed over it, so that a crash leaves the old file whole.
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < kept.size()) {
        const ssize_t n = ::write(fd, kept.constData() + written, size_t(kept.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == kept.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!complete || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    qCInfo(lcHostKeys) << "forgot the host key of" << name;
    return true;
}

} // namespace qelo
