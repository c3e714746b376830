#include "core/ssh_runner_login.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSshLogin, "qelo.ssh.login", QtInfoMsg)

namespace qelo {

namespace {

const QString _refused = QStringLiteral("All authentication methods failed");
const QString _closed = QStringLiteral("Connection closed before authentication");

// PAM asks for the password in one round and may end with a round without prompts; a server
// that keeps asking wants something we do not have.
constexpr int _maxKbdintRounds = 4;

QString _failure(ssh_session session, int answer)
{
    switch (answer) {
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL: // a further method would be needed, and we have none
        return _refused;
    default:
        if (sshConnectionGone(session))
            return _closed;
        return QStringLiteral("Authentication failed: %1").arg(QString::fromUtf8(ssh_get_error(session)));
    }
}

// Keyboard-interactive as OpenSSH's client answers it with a password: every prompt that does
// not echo gets the password, a round without prompts gets no answers. A prompt that echoes
// asks for something else (a user name, a code) that we cannot answer.
int _keyboardInteractive(ssh_session session, const QByteArray &password, const SshSettle &settle)
{
    const auto next = [&] {
        return settle(SSH_AUTH_AGAIN, [session] { return ssh_userauth_kbdint(session, nullptr, nullptr); });
    };
    int answer = next();
    for (int round = 1; answer == SSH_AUTH_INFO; ++round) {
        if (round > _maxKbdintRounds) {
            qCInfo(lcSshLogin) << "keyboard-interactive login still asking after" << _maxKbdintRounds << "rounds";
            return SSH_AUTH_DENIED;
        }
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        if (prompts < 0)
            return SSH_AUTH_ERROR;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char *prompt = ssh_userauth_kbdint_getprompt(session, unsigned(i), &echo);
            if (!prompt || echo) {
                qCInfo(lcSshLogin) << "keyboard-interactive login asks for more than a password:" << prompt;
                return SSH_AUTH_DENIED;
            }
            if (ssh_userauth_kbdint_setanswer(session, unsigned(i), password.constData()) < 0)
                return SSH_AUTH_ERROR;
        }
        answer = next();
    }
    return answer;
}

} // namespace

bool sshConnectionGone(ssh_session session)
{
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

QString sshLogIn(ssh_session session, const QByteArray &password, const SshSettle &settle)
{
    int answer = settle(SSH_AUTH_AGAIN, [session] { return ssh_userauth_none(session, nullptr); });
    if (answer == SSH_AUTH_DENIED || answer == SSH_AUTH_PARTIAL) {
        const int offered = ssh_userauth_list(session, nullptr);
        if (offered & SSH_AUTH_METHOD_PASSWORD) {
            answer =
                settle(SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(session, nullptr, password.constData()); });
        } else if (offered & SSH_AUTH_METHOD_INTERACTIVE) {
            answer = _keyboardInteractive(session, password, settle);
        } else {
            qCInfo(lcSshLogin) << "the server offers no password login; methods:" << offered;
            return sshConnectionGone(session) ? _closed : _refused;
        }
    }
    if (answer == SSH_AUTH_SUCCESS)
        return {};
    return _failure(session, answer);
}

} // namespace qelo
