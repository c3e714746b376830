#pragma once

#include <QString>

#include <libssh/libssh.h>

namespace qelo {

// The remembered SSH host keys of the controllers, per host and port, in a known-hosts file
// that only the user can read. The first key a controller presents is trusted and remembered;
// a different key later stops the run. Runs on several threads share the file, so every access
// to it is serialised within the process.
class HostKeyStore {
public:
    // Empty path: the default file in the user's application-data folder.
    explicit HostKeyStore(QString path = {});

    static QString defaultPath();
    const QString &path() const { return m_path; }

    // Checks the key that the server of a connected session presented against the one
    // remembered for host and port, remembering it at the first meeting. An empty answer means
    // the key is trusted; otherwise it is the text of the error that ends the run.
    QString verify(ssh_session session, const QString &host, int port) const;

    // Removes what is remembered for host and port; false when the file could not be rewritten.
    bool forget(const QString &host, int port) const;

    // The name libssh files a host and port under: the bare host for port 22, "[host]:port" else.
    static QString entryName(const QString &host, int port);

    static QString changedKeyText(const QString &host, int port);
    // What the user reads for that error.
    static QString changedKeyMessage();
    // Whether a text is that error, in the check's words or the user's.
    static bool isChangedKeyText(const QString &text);

private:
    // Creates the folder (0700) and the file (0600) when missing; an error text, or empty.
    QString prepareFile() const;

    QString m_path;
};

} // namespace qelo
