#pragma once

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <libssh/libssh.h>

#include <chrono>
#include <optional>

namespace qelo {

// The remembered SSH host keys of the controllers, per host and port, in a known-hosts file
// that only the user can read. The first key a controller presents is trusted and remembered;
// a different key later stops the run, and so does a remembered entry that cannot be read: the
// check never lets a run through on a guess. Runs on several threads, and several copies of the
// application, share the file: every access holds a lock within the process and a lock file
// beside it, and the file is only ever replaced whole.
class HostKeyStore {
public:
    // Empty path: the default file in the user's application-data folder. Unset lockWait: how
    // long the application waits for the file's lock (InstallerSettings).
    explicit HostKeyStore(QString path = {}, std::optional<std::chrono::milliseconds> lockWait = std::nullopt);

    static QString defaultPath();
    const QString &path() const { return m_path; }

    // Checks the key that the server of a connected session presented against the one
    // remembered for host and port, remembering it at the first meeting. No answer means the key
    // is trusted; otherwise it is the error that ends the run.
    std::optional<QeloError> verify(ssh_session session, const QString &host, int port) const;
    // The same for a key at hand.
    std::optional<QeloError> verify(const ssh_key key, const QString &host, int port) const;

    // The types of the keys remembered for host and port ("ssh-rsa", "ssh-ed25519"), in the
    // file's order; empty when none is (or the file cannot be read).
    QStringList rememberedKeyTypes(const QString &host, int port) const;

    // Removes what is remembered for host and port, also an entry for them that cannot be
    // read; a file that cannot be read at all is set aside. False when that did not work.
    bool forget(const QString &host, int port) const;

    // The name a host and port are filed under: the bare host for port 22, "[host]:port" else.
    static QString entryName(const QString &host, int port);

    // `presented`: the fingerprint of the key the controller presents now, when known.
    static QeloError changedKeyError(const QString &host, int port, const QString &presented = {});
    // A key's SHA-256 fingerprint as OpenSSH writes it ("SHA256:…"); empty when it cannot be made.
    static QString fingerprintOf(const ssh_key key);
    // The remembered key of host and port cannot be read (a damaged entry or file). Of the same
    // kind as a changed key, since the user's way out is the same: trust the key the controller
    // has now.
    static QeloError unreadableKeyError(const QString &host, int port);

private:
    QString m_path;
    std::chrono::milliseconds m_lockWait;
};

} // namespace qelo
