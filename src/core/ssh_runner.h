#pragma once

#include "core/installer_settings.h"
#include "core/ssh_command.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace qelo {

// Runs one command on a controller over SSH, a connection of its own per run: a shell script on
// the standard input of `sh -s` (run), or any command with its input (runCommand); both outputs
// collected and handed on piece by piece.
class SshRunner : public QObject {
    Q_OBJECT
public:
    using OutputCallback = SshOutputCallback;

    // Its limits are the application's own (InstallerSettings: connectTimeout, the ssh… limits
    // and hostKeyLockWait), the defaults unless the caller gives others.
    explicit SshRunner(const InstallerSettings &settings = {}, QObject *parent = nullptr);
    ~SshRunner() override;

    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }

    // Limit for everything between the TCP connection and the start of the command (handshake,
    // login, channel, exec request): a peer that accepts and then stays silent must not hold a
    // run forever, while a server that is slow to let us in (looking up our name with dead name
    // servers) gets as long as OpenSSH's sshd allows a login by default. Sending the script is
    // bounded by the run's own timeout: the command reads it as it goes.
    void setSetupTimeout(std::chrono::milliseconds limit) { m_setupTimeout = limit; }

    // The folder of the user's own SSH keys (the default identity files id_ed25519, id_ecdsa,
    // id_rsa), tried together with the keys of the user's SSH agent only on a controller that
    // offers no password login; by default ~/.ssh.
    QString keyFolder() const;
    void setKeyFolder(const QString &path) { m_keyFolder = path; }

    // The file of remembered host keys (trust on first use, per host and port); by default
    // "known_hosts" in the user's application-data folder.
    QString knownHostsPath() const;
    void setKnownHostsPath(const QString &path) { m_knownHostsPath = path; }

    // Forgets the remembered key of one host and port, so that the next run trusts the key
    // the controller then presents (after a reinstall).
    bool forgetHostKey(const QString &host, int port);

    // Fails with a QeloError of the failing step's kind and with its text, unchanged. The password is
    // copied once for the run and overwritten on every way out of it; the run keeps no
    // reference to the caller's text. onOutput and the result always arrive on the thread that
    // called run, whose event loop must be running. When the runner is destroyed mid-run, the
    // run stops soon, onOutput is called no more and the returned task still finishes (with an
    // error). `timeout` bounds the script once it has been sent; unset, the runner's own
    // command limit does.
    QCoro::Task<SshResult> run(QString host, int port, QString username, QString password, QString script,
                               QStringList arguments = {}, OutputCallback onOutput = {},
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The same for any command and input; see SshCommand.
    QCoro::Task<SshResult> runCommand(QString host, int port, QString username, QString password, SshCommand command);

    // The remote command for an argument list: "sh -s" or "sh -s -- 'a' 'b'".
    static QString remoteCommand(const QStringList &arguments);
    // One argument as the remote shell reads it back unchanged: in single quotes, each of its own
    // written as '\''.
    static QString quoteArgument(const QString &argument);

private:
    QCoro::Task<SshResult> _start(QString host, int port, QString username, QString password, SshCommand command,
                                  OutputCallback onOutput);

    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_setupTimeout;
    std::chrono::milliseconds m_commandTimeout;
    std::chrono::milliseconds m_drainLimit;
    platform::DeadPeerWatch m_deadPeerWatch;
    std::chrono::milliseconds m_pollSlice;
    std::chrono::milliseconds m_teardownLimit;
    std::chrono::milliseconds m_hostKeyLockWait;
    QString m_knownHostsPath;
    QString m_keyFolder;
    // Shared with every run in flight; set when the runner goes, so that they stop and deliver
    // nothing more.
    std::shared_ptr<std::atomic<bool>> m_gone;
};

} // namespace qelo
