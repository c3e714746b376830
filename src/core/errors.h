#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <exception>

namespace qelo {

// The kinds stand in a namespace of their own only so that the screens can read them (the
// namespace qelo's own enumerations are those of models.h).
namespace kinds {
Q_NAMESPACE

// What went wrong, told where it happens. The kind chooses the sentence the user reads
// (user_texts.h); the text is the technical account that the engineering log keeps.
enum class ErrorKind {
    unclassified, // nothing more is known than the text

    // What the person typed, and this PC.
    addressMissing, // the address box is empty
    addressUnreadable, // neither an address nor a controller's name (detail: what was typed)
    nameNotFound, // no one in this network answers to the controller's name (detail: the name)
    portUnreadable, // the port box holds no port
    interfacesUnreadable, // this PC's networks could not be listed (detail: why)

    // The controller's SSH server.
    loginRefused, // the user name or password was refused (also: closed before the login ended)
    passwordLoginOff, // the server offers no password login, and no key of this PC was taken
    secondFactorRequired, // the password was taken, and a further method is required
    hostKeyChanged, // another host key than the remembered one, or the remembered one unreadable
    noCommonAlgorithm, // only outdated key exchanges, ciphers or host key types
    controllerUnreachable, // no route to the address, or its name could not be looked up
    controllerRefused, // the TCP connection was refused
    controllerSilent, // no TCP connection, or no SSH login, within its limit
    handshakeDropped, // the connection broke off before the login ended, no password refused
    connectionLost, // the connection broke after the login
    commandRefused, // logged in, but the server would not run the command
    runLimit, // the command did not end within the run's limit
    scriptCutOff, // the script broke off while it was being sent, after the command started
    cancelled, // the caller stopped the run

    // An operation's run on the controller.
    controllerBusy, // another operation runs there (detail: what and since when)
    runNotStarted, // the script did not arrive whole, so nothing was started
    controllerDiskFull, // no room on the controller to keep the script, so nothing was started
    runInterrupted, // it ended on the controller before its end: a reboot, its processes killed
    runStopped, // the person stopped it
    runOutcomeUnknown, // its record there cannot be read (a power cut right after it ended)
    runDiskFull, // the controller's disk filled up while it ran
    runFailed, // it ended with an exit status other than 0 and said no more (detail: the status)

    // The vendor's web site.
    vendorUnreachable, // no connection to the site
    vendorTimedOut, // the whole answer did not arrive within the download limit
    vendorInsecure, // the site, or a redirect, is not HTTPS
    vendorCertificate, // the site's certificate did not pass verification
    vendorStatus, // an answer other than 200, or an empty one
    vendorCut, // the answer broke off, or its end cannot be told
    vendorTooLarge, // larger than any installer can be
    vendorNotInstaller, // not the installer: the product word is missing
    vendorMangled, // characters that are not valid in the answer's charset

    // The controller's answers.
    probeUnreadable, // the probe's answer has no marker, or ended badly
    controllerNoAnswer, // a check ended without facts, a refusal or an error of its own
};
Q_ENUM_NS(ErrorKind)

} // namespace kinds

using kinds::ErrorKind;

// An error of the core: a kind, and one text, which passes up unchanged until a user-level
// operation turns it into a Russian sentence. `detail` holds the one value that sentence names
// (the vendor's host, an HTTP status).
class QeloError : public std::exception {
public:
    explicit QeloError(QString text);
    QeloError(ErrorKind kind, QString text, QString detail = {});
    ErrorKind kind() const noexcept { return m_kind; }
    const QString &text() const noexcept { return m_text; }
    const QString &detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    ErrorKind m_kind = ErrorKind::unclassified;
    QString m_text;
    QString m_detail;
    QByteArray m_utf8;
};

// The error of anything caught: a QeloError as it is, anything else unclassified.
QeloError errorOf(const std::exception &error);
QeloError errorOf(const std::exception_ptr &error);

// The text form of any error.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

} // namespace qelo
