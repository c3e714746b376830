#include "core/platform_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelo::platform {

QString systemErrorName(int error)
{
    const char *name = ::strerrorname_np(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

QString makeOwnerOnlyFolders(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return {};
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) {
        if (QString error = makeOwnerOnlyFolders(parent); !error.isEmpty())
            return error;
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST)
        return {};
    return systemErrorName(errno);
}

std::optional<QByteArray> readOwnerOnlyFile(const QString &path, QString *error)
{
    // Non-blocking, so that a pipe put in its place cannot hold the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return QByteArray();
        *error = QStringLiteral("cannot open: ") + systemErrorName(errno);
        return std::nullopt;
    }
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    // A file made by an older version or by hand may be readable by others.
    ::fchmod(fd, 0600);
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read: ") + systemErrorName(errno);
            return std::nullopt;
        }
        if (n == 0)
            return content;
        content.append(buffer, n);
    }
}

QString renameFile(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return systemErrorName(errno);
    return {};
}

AtomicFileWriter::AtomicFileWriter(QString path, FileAccess access)
    : m_path(std::move(path))
    , m_access(access)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

QString AtomicFileWriter::open()
{
    discard();
    const mode_t mode = m_access == FileAccess::ownerOnly ? 0600 : 0666;
    // A name of its own beside the target, so that two writers of one target never share it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temporary =
            QFile::encodeName(m_path) + ".new-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_temporary.clear();
        return systemErrorName(errno);
    }
    if (m_access == FileAccess::ownerOnly)
        ::fchmod(m_fd, 0600); // whatever the umask took away
    m_error = 0;
    return {};
}

bool AtomicFileWriter::write(QByteArrayView bytes)
{
    if (m_fd < 0 || m_error != 0)
        return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        written += n;
    }
    return true;
}

QString AtomicFileWriter::commit()
{
    if (m_fd < 0)
        return systemErrorName(m_error != 0 ? m_error : EBADF);
    int error = m_error;
    if (error == 0 && ::fsync(m_fd) != 0)
        error = errno;
    ::close(m_fd);
    m_fd = -1;
    if (error == 0 && ::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        error = errno;
    if (error != 0) {
        discard();
        return systemErrorName(error);
    }
    m_temporary.clear();
    // The rename itself reaches the disk with the folder.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(m_path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void AtomicFileWriter::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
}

QString replaceFileWhole(const QString &path, QByteArrayView content, FileAccess access)
{
    AtomicFileWriter file(path, access);
    if (QString error = file.open(); !error.isEmpty())
        return error;
    file.write(content);
    return file.commit();
}

} // namespace qelo::platform
