#pragma once

// Logging in to a controller's SSH server the way OpenSSH's client does.

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <functional>
#include <optional>

namespace qelo {

// Repeats one non-blocking libssh call while it answers `again`, with a wait for the connection
// between tries, and gives its final answer. It never waits on a dead connection: it answers
// SSH_ERROR once the connection is gone. Past its time limit it ends the run itself.
using SshSettle = std::function<int(int again, const std::function<int()> &call)>;

// Whether the connection of a session has been closed or lost. libssh can lose it without
// clearing ssh_is_connected: its status tells.
bool sshConnectionGone(ssh_session session);

// Where the user's own keys come from: the SSH agent (SSH_AUTH_SOCK) and the default identity
// files of `keyFolder` that are not protected by a passphrase.
struct SshUserKeys {
    QString keyFolder;
};

// Logs in as the session's user: the "none" method first, then the password method when the
// server offers it, otherwise keyboard-interactive, answering each prompt that does not echo
// with the password. The user's keys are offered only to a server that offers neither (each key
// counts against the server's limit of attempts, which would leave none for the password), or
// as the second step a server asks for once the password was taken. No answer when logged in;
// otherwise the error: a refused login, password login switched off, a second method required,
// or the connection closed before authentication.
std::optional<QeloError> sshLogIn(ssh_session session, const QByteArray &password, const SshUserKeys &keys,
                                  const SshSettle &settle);

} // namespace qelo
