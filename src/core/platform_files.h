#pragma once

// Files as the system keeps them: owner-only folders and files, whole reads, and a file that is
// replaced whole or not at all. Errors are short texts (a system error's symbolic name), never
// the system's sentence, which could carry a word like "Permission denied" that makes an error
// read as a refused login.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qelo::platform {

// The symbolic name of a system error ("EACCES"), or its number.
QString systemErrorName(int error);

// mkdir -p, giving every folder it makes owner-only permissions. An error text, empty when done.
QString makeOwnerOnlyFolders(const QString &folder);

// The whole of a file that should be the owner's alone, and made so if it was not; empty when
// there is none; nothing, with an error text, when it exists but cannot be read (no permission,
// not a regular file, a read error). A pipe in its place cannot hold the caller.
std::optional<QByteArray> readOwnerOnlyFile(const QString &path, QString *error);

// Moves a file to another name in the same folder. An error text, empty when done.
QString renameFile(const QString &from, const QString &to);

enum class FileAccess {
    ownerOnly, // read and written by its owner only
    usual, // as the user's other files (the process's umask decides)
};

// Writes a file beside its target, flushed to the disk and renamed over it on commit, so that a
// crash or a second writer never leaves or sees half a file. Dropped without commit, it leaves
// the target as it was and nothing beside it.
class AtomicFileWriter {
public:
    AtomicFileWriter(QString path, FileAccess access);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // An error text, empty when the writer is ready.
    QString open();
    bool write(QByteArrayView bytes);
    // Replaces the target. An error text, empty when done.
    QString commit();

private:
    void discard();

    QString m_path;
    FileAccess m_access;
    QByteArray m_temporary;
    int m_fd = -1;
    int m_error = 0;
};

// One write of the whole content through an AtomicFileWriter. An error text, empty when done.
QString replaceFileWhole(const QString &path, QByteArrayView content, FileAccess access);

} // namespace qelo::platform
