#pragma once

// Logging in to a controller's SSH server with the password, the way OpenSSH's client does.

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <functional>

namespace qelo {

// Repeats one non-blocking libssh call while it answers `again`, with a wait for the connection
// between tries, and gives its final answer. It never waits on a dead connection: it answers
// SSH_ERROR once the connection is gone. Past its time limit it ends the run itself.
using SshSettle = std::function<int(int again, const std::function<int()> &call)>;

// Whether the connection of a session has been closed or lost. libssh can lose it without
// clearing ssh_is_connected: its status tells.
bool sshConnectionGone(ssh_session session);

// Logs in as the session's user: the "none" method first, then the password method when the
// server offers it, otherwise keyboard-interactive, answering each prompt that does not echo
// with the password. Empty when logged in; otherwise the error text: a refused login, or the
// connection closed before authentication.
QString sshLogIn(ssh_session session, const QByteArray &password, const SshSettle &settle);

} // namespace qelo
