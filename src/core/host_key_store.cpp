#include "core/host_key_store.h"

#include "core/installer_settings.h"
#include "core/platform_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcHostKeys, "qelo.ssh.hostkeys", QtWarningMsg)

namespace qelo {

namespace {

// One lock for every known-hosts file of the process, taken before the lock file: QLockFile
// keeps out other processes, not other threads of this one.
std::mutex &_fileLock()
{
    static std::mutex lock;
    return lock;
}

const QString _changedKeyMark = QStringLiteral("Host key changed: ");

// The whole file; empty when there is none; nothing when it exists but cannot be read.
std::optional<QByteArray> _readWhole(const QString &path)
{
    QString error;
    std::optional<QByteArray> content = platform::readOwnerOnlyFile(path, &error);
    if (!content)
        qCWarning(lcHostKeys) << path << error;
    return content;
}

// The fields of one line: an optional marker ("@revoked"), the host names, the key type, the
// key and a comment. Empty for a blank line or a comment.
struct Line {
    QByteArray marker;
    QList<QByteArray> fields; // from the host names on
};

Line _split(const QByteArray &text)
{
    const QByteArray simple = text.simplified();
    if (simple.isEmpty() || simple.startsWith('#'))
        return {};
    Line line;
    line.fields = simple.split(' ');
    if (line.fields.first().startsWith('@'))
        line.marker = line.fields.takeFirst();
    return line;
}

// Whether one host pattern of a line is `name`: plain (letter case aside) or hashed the way
// OpenSSH hashes names ("|1|salt|HMAC-SHA1 of the name").
bool _patternNames(const QByteArray &pattern, const QByteArray &name)
{
    if (pattern.startsWith("|1|")) {
        const QList<QByteArray> parts = pattern.split('|');
        if (parts.size() != 4)
            return false;
        const QByteArray salt = QByteArray::fromBase64(parts[2]);
        const QByteArray hash = QByteArray::fromBase64(parts[3]);
        return !hash.isEmpty() && QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) == hash;
    }
    return pattern.compare(name, Qt::CaseInsensitive) == 0;
}

// Whether a line is about `name`. A line that names several hosts is about each of them.
bool _namesHost(const Line &line, const QByteArray &name)
{
    if (line.fields.isEmpty())
        return false;
    const QList<QByteArray> patterns = line.fields.first().split(',');
    return std::any_of(patterns.cbegin(), patterns.cend(), [&](const QByteArray &p) { return _patternNames(p, name); });
}

enum class Verdict { unknown, same, different, unreadable };

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using OwnedKey = std::unique_ptr<ssh_key_struct, KeyFree>;

// The remembered key of one line about the host; nothing when the line cannot be read.
OwnedKey _rememberedKey(const Line &line)
{
    // Markers (certificate authorities, revoked keys) are not ours to interpret.
    if (!line.marker.isEmpty() || line.fields.size() < 3)
        return nullptr;
    const ssh_keytypes_e type = ssh_key_type_from_name(line.fields[1].constData());
    if (type == SSH_KEYTYPE_UNKNOWN)
        return nullptr;
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(line.fields[2].constData(), type, &key) != SSH_OK)
        return nullptr;
    return OwnedKey(key);
}

// What the file says about this key for `name`. Any line about the host that cannot be read
// wins: the key it held may be the one that differs.
Verdict _judge(const QByteArray &content, const QByteArray &name, const ssh_key key, int *badLine)
{
    bool same = false;
    bool different = false;
    int number = 0;
    for (const QByteArray &text : content.split('\n')) {
        ++number;
        const Line line = _split(text);
        if (!_namesHost(line, name))
            continue;
        const OwnedKey remembered = _rememberedKey(line);
        if (!remembered) {
            *badLine = number;
            return Verdict::unreadable;
        }
        if (ssh_key_cmp(remembered.get(), key, SSH_KEY_CMP_PUBLIC) == 0)
            same = true;
        else
            different = true;
    }
    if (same)
        return Verdict::same;
    return different ? Verdict::different : Verdict::unknown;
}

// The line that remembers a key, or nothing when the key cannot be written out.
std::optional<QByteArray> _entryLine(const QByteArray &name, const ssh_key key)
{
    const char *type = ssh_key_type_to_char(ssh_key_type(key));
    char *base64 = nullptr;
    if (!type || ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK)
        return std::nullopt;
    QByteArray line = name + ' ' + type + ' ' + base64 + '\n';
    ssh_string_free_char(base64);
    return line;
}

} // namespace

// Another copy of the application holds the file only while it reads or replaces it.
HostKeyStore::HostKeyStore(QString path, std::optional<std::chrono::milliseconds> lockWait)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
    , m_lockWait(lockWait.value_or(InstallerSettings().hostKeyLockWait))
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

QeloError HostKeyStore::changedKeyError(const QString &host, int port, const QString &presented)
{
    // The fingerprint lets an engineer compare the key with the one the controller itself shows.
    const QString fingerprint =
        presented.isEmpty() ? QString() : QStringLiteral(" The key presented now: %1.").arg(presented);
    return QeloError(
        ErrorKind::hostKeyChanged,
        _changedKeyMark
            + QStringLiteral("the controller at %1, port %2 presents a different SSH host key than the one "
                             "remembered for it (as after a reinstall of the controller). The connection was "
                             "stopped before login.")
                  .arg(host)
                  .arg(port)
            + fingerprint);
}

QString HostKeyStore::fingerprintOf(const ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK || !hash)
        return {};
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (!text)
        return {};
    QString fingerprint = QString::fromLatin1(text);
    ssh_string_free_char(text);
    return fingerprint;
}

QeloError HostKeyStore::unreadableKeyError(const QString &host, int port)
{
    return QeloError(
        ErrorKind::hostKeyChanged,
        _changedKeyMark
            + QStringLiteral("the SSH host key remembered for the controller at %1, port %2 cannot be read (a damaged "
                             "entry or file), so the key it presents cannot be checked. The connection was stopped "
                             "before login.")
                  .arg(host)
                  .arg(port));
}

std::optional<QeloError> HostKeyStore::verify(ssh_session session, const QString &host, int port) const
{
    ssh_key presented = nullptr;
    if (ssh_get_server_publickey(session, &presented) != SSH_OK || !presented)
        return QeloError(QStringLiteral("The controller at %1, port %2 presented no host key").arg(host).arg(port));
    const OwnedKey owned(presented);
    return verify(presented, host, port);
}

QStringList HostKeyStore::rememberedKeyTypes(const QString &host, int port) const
{
    std::lock_guard guard(_fileLock());
    if (!QFileInfo::exists(m_path))
        return {};
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(m_lockWait))
        return {};
    const std::optional<QByteArray> content = _readWhole(m_path);
    if (!content)
        return {};
    const QByteArray name = entryName(host, port).toUtf8();
    QStringList types;
    for (const QByteArray &text : content->split('\n')) {
        const Line line = _split(text);
        if (line.marker.isEmpty() && line.fields.size() >= 3 && _namesHost(line, name)) {
            const QString type = QString::fromLatin1(line.fields[1]);
            if (!types.contains(type))
                types.append(type);
        }
    }
    return types;
}

std::optional<QeloError> HostKeyStore::verify(const ssh_key key, const QString &host, int port) const
{
    std::lock_guard guard(_fileLock());
    // Error texts name neither the file nor the system's sentence: a folder called "auth…" or
    // "Permission denied" would make them read as a refused login. The log has the path.
    const QString folder = QFileInfo(m_path).path();
    if (const QString error = platform::makeOwnerOnlyFolders(folder); !error.isEmpty()) {
        qCWarning(lcHostKeys) << "cannot create" << folder;
        return QeloError(QStringLiteral("Could not create the folder of remembered host keys: %1").arg(error));
    }
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(m_lockWait))
        return QeloError(
            QStringLiteral("The file of remembered host keys stayed locked (error %1)").arg(int(lock.error())));

    const std::optional<QByteArray> content = _readWhole(m_path);
    if (!content)
        return unreadableKeyError(host, port);
    const QByteArray name = entryName(host, port).toUtf8();
    int badLine = 0;
    switch (_judge(*content, name, key, &badLine)) {
    case Verdict::same:
        return std::nullopt;
    case Verdict::different:
        qCWarning(lcHostKeys) << "host key changed for" << name;
        return changedKeyError(host, port, fingerprintOf(key));
    case Verdict::unreadable:
        qCWarning(lcHostKeys) << "line" << badLine << "of" << m_path << "about" << name << "cannot be read";
        return unreadableKeyError(host, port);
    case Verdict::unknown:
        break;
    }

    const std::optional<QByteArray> line = _entryLine(name, key);
    if (!line)
        return QeloError(QStringLiteral("Could not write out the host key of %1, port %2").arg(host).arg(port));
    QByteArray updated = *content;
    if (!updated.isEmpty() && !updated.endsWith('\n'))
        updated += '\n';
    updated += *line;
    if (const QString error = platform::replaceFileWhole(m_path, updated, platform::FileAccess::ownerOnly);
        !error.isEmpty())
        return QeloError(
            QStringLiteral("Could not remember the host key of %1, port %2: %3").arg(host).arg(port).arg(error));
    qCDebug(lcHostKeys) << "remembered the host key of" << name;
    return std::nullopt;
}

bool HostKeyStore::forget(const QString &host, int port) const
{
    std::lock_guard guard(_fileLock());
    if (!QFileInfo(QFileInfo(m_path).path()).isDir())
        return true; // nothing was ever remembered
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(m_lockWait))
        return false;

    const std::optional<QByteArray> content = _readWhole(m_path);
    if (!content) {
        // Nothing in it can be kept: set it aside for a look by hand, and start afresh.
        const QString aside = m_path + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (const QString error = platform::renameFile(m_path, aside); !error.isEmpty()) {
            qCWarning(lcHostKeys) << "cannot set aside" << m_path << error;
            return false;
        }
        qCWarning(lcHostKeys) << "set the unreadable" << m_path << "aside as" << aside;
        return true;
    }
    const QByteArray name = entryName(host, port).toUtf8();
    QByteArray kept;
    bool dropped = false;
    for (const QByteArray &text : content->split('\n')) {
        // A line that names several hosts goes whole: they share the key that changed.
        if (_namesHost(_split(text), name))
            dropped = true;
        else if (!text.isEmpty())
            kept += text + '\n';
    }
    if (!dropped)
        return true;
    if (const QString error = platform::replaceFileWhole(m_path, kept, platform::FileAccess::ownerOnly);
        !error.isEmpty()) {
        qCWarning(lcHostKeys) << "cannot rewrite" << m_path << error;
        return false;
    }
    qCInfo(lcHostKeys) << "forgot the host key of" << name;
    return true;
}

} // namespace qelo
