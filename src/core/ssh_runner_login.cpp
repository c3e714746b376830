#include "core/ssh_runner_login.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>

#include <memory>

Q_LOGGING_CATEGORY(lcSshLogin, "qelo.ssh.login", QtWarningMsg)

namespace qelo {

namespace {

const QString _refused = QStringLiteral("All authentication methods failed");
const QString _closed = QStringLiteral("Connection closed before authentication");

// PAM asks for the password in one round and may end with a round without prompts; a server
// that keeps asking wants something we do not have.
constexpr int _maxKbdintRounds = 4;

// The default identity files OpenSSH's client tries, in its order, of the kinds libssh reads.
const char *const _identityFiles[] = {"id_rsa", "id_ecdsa", "id_ed25519"};

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using OwnedKey = std::unique_ptr<ssh_key_struct, KeyFree>;

// A key protected by a passphrase is left alone: the application asks for no passphrase, and
// without this answer OpenSSL would ask for one on the terminal it was started from.
int _noPassphrase(const char *, char *, size_t, int, int, void *)
{
    return -1;
}

QeloError _failure(ssh_session session, int answer)
{
    switch (answer) {
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        return QeloError(ErrorKind::loginRefused, _refused);
    default:
        if (sshConnectionGone(session)) {
            // A server that ends the login says why (too many failed tries: a refused
            // password; libssh keeps its words as the error); a connection that only breaks off
            // judged no password.
            const QString why = QString::fromUtf8(ssh_get_error(session));
            if (why.startsWith(QLatin1String("Received SSH_MSG_DISCONNECT")))
                return QeloError(ErrorKind::loginRefused, _closed + QStringLiteral(": ") + why);
            return QeloError(ErrorKind::handshakeDropped, _closed + QStringLiteral(": ") + why);
        }
        return QeloError(ErrorKind::loginRefused,
                         QStringLiteral("Authentication failed: %1").arg(QString::fromUtf8(ssh_get_error(session))));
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

// One identity file, offered first and signed with only when the server would take it.
int _offerIdentityFile(ssh_session session, const QString &path, const SshSettle &settle)
{
    ssh_key privateKey = nullptr;
    if (ssh_pki_import_privkey_file(path.toLocal8Bit().constData(), nullptr, &_noPassphrase, nullptr, &privateKey)
        != SSH_OK) {
        qCInfo(lcSshLogin) << "skipped the key file" << path << "(protected by a passphrase, or unreadable)";
        return SSH_AUTH_DENIED;
    }
    const OwnedKey ownedPrivate(privateKey);
    ssh_key publicKey = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(privateKey, &publicKey) != SSH_OK)
        return SSH_AUTH_DENIED;
    const OwnedKey ownedPublic(publicKey);
    const int offered = settle(SSH_AUTH_AGAIN, [&] { return ssh_userauth_try_publickey(session, nullptr, publicKey); });
    if (offered != SSH_AUTH_SUCCESS)
        return offered;
    return settle(SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(session, nullptr, privateKey); });
}

// The user's keys as OpenSSH's client offers them: the agent's first, then the default identity
// files.
int _offerUserKeys(ssh_session session, const SshUserKeys &keys, const SshSettle &settle)
{
    int answer = SSH_AUTH_DENIED;
    if (!qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
        answer = settle(SSH_AUTH_AGAIN, [session] { return ssh_userauth_agent(session, nullptr); });
        if (answer != SSH_AUTH_DENIED)
            return answer;
    }
    for (const char *name : _identityFiles) {
        const QString path = keys.keyFolder + QLatin1Char('/') + QLatin1String(name);
        if (keys.keyFolder.isEmpty() || !QFileInfo::exists(path))
            continue;
        answer = _offerIdentityFile(session, path, settle);
        if (answer != SSH_AUTH_DENIED)
            return answer;
    }
    return answer;
}

// The login methods a server offers, by their protocol names.
QString _methodNames(int methods)
{
    QStringList names;
    if (methods & SSH_AUTH_METHOD_PASSWORD)
        names.append(QStringLiteral("password"));
    if (methods & SSH_AUTH_METHOD_INTERACTIVE)
        names.append(QStringLiteral("keyboard-interactive"));
    if (methods & SSH_AUTH_METHOD_PUBLICKEY)
        names.append(QStringLiteral("publickey"));
    if (methods & SSH_AUTH_METHOD_HOSTBASED)
        names.append(QStringLiteral("hostbased"));
    if (methods & SSH_AUTH_METHOD_GSSAPI_MIC)
        names.append(QStringLiteral("gssapi-with-mic"));
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

bool sshConnectionGone(ssh_session session)
{
    return !ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

std::optional<QeloError> sshLogIn(ssh_session session, const QByteArray &password, const SshUserKeys &keys,
                                  const SshSettle &settle)
{
    int answer = settle(SSH_AUTH_AGAIN, [session] { return ssh_userauth_none(session, nullptr); });
    if (answer == SSH_AUTH_SUCCESS)
        return std::nullopt;
    if (answer != SSH_AUTH_DENIED && answer != SSH_AUTH_PARTIAL)
        return _failure(session, answer);

    constexpr int passwordMethods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
    const int offeredAtFirst = ssh_userauth_list(session, nullptr);
    const bool passwordOffered = (offeredAtFirst & passwordMethods) != 0;
    bool triedPassword = false;
    bool triedKeys = false;
    bool passwordTaken = false; // taken as one step of several
    // Each method once, in OpenSSH's order for a server that asks for several in turn.
    while (answer == SSH_AUTH_DENIED || answer == SSH_AUTH_PARTIAL) {
        const int offered = ssh_userauth_list(session, nullptr);
        if (!triedPassword && (offered & passwordMethods)) {
            triedPassword = true;
            if (offered & SSH_AUTH_METHOD_PASSWORD)
                answer = settle(SSH_AUTH_AGAIN,
                                [&] { return ssh_userauth_password(session, nullptr, password.constData()); });
            else
                answer = _keyboardInteractive(session, password, settle);
            passwordTaken = answer == SSH_AUTH_PARTIAL;
        } else if (!triedKeys && (offered & SSH_AUTH_METHOD_PUBLICKEY) && (!passwordOffered || passwordTaken)) {
            triedKeys = true;
            answer = _offerUserKeys(session, keys, settle);
        } else {
            qCInfo(lcSshLogin) << "no further login method to try; the server offers" << _methodNames(offered);
            break;
        }
    }
    if (answer == SSH_AUTH_SUCCESS)
        return std::nullopt;
    if (answer != SSH_AUTH_DENIED && answer != SSH_AUTH_PARTIAL)
        return _failure(session, answer);
    if (sshConnectionGone(session))
        return QeloError(ErrorKind::loginRefused, _closed);
    if (passwordTaken)
        return QeloError(ErrorKind::secondFactorRequired,
                         QStringLiteral("The password was accepted, but the server requires a further login method "
                                        "(methods it offers now: %1), and none of the user's keys was taken")
                             .arg(_methodNames(ssh_userauth_list(session, nullptr))));
    if (!passwordOffered)
        return QeloError(ErrorKind::passwordLoginOff,
                         QStringLiteral("The server offers no password login (methods: %1), and none of the user's "
                                        "keys was taken")
                             .arg(_methodNames(offeredAtFirst)));
    return _failure(session, answer);
}

} // namespace qelo
