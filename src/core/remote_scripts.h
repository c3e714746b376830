#pragma once

#include <QString>
#include <QStringList>

namespace qelo {

// The fixed shell scripts the application sends to a controller, each a file of scripts/ that
// travels unchanged, as UTF-8: the probe on the standard input of `sh -s`, read as it comes; an
// operation's script sent whole, with its size and SHA-256, on the input of its run's starter
// (runStart), which starts nothing unless it arrived whole and unaltered, keeps it in the run's
// folder and runs it detached from the connection; and the run's own scripts (starter,
// follower, stopper) as the remote command itself (shellCommand).
class RemoteScripts {
public:
    // The script scripts/NAME ("backup.sh"), exactly as the file holds it. Every file there is in
    // the build: a name that is none of them is a fault of the program, which ends it.
    static QString named(const QString &name);
    // The script scripts/NAME around the vendor's installer: the installer text, unchanged
    // (nothing trimmed or escaped), in place of the script's line QELO_INSTALLER_TEXT, so that it
    // lands in a quoted here-document, which expands nothing in it.
    static QString wrapping(const QString &name, const QString &installerText);

    // Read-only look at the controller: the marker line, the backup lines, sixteen key=value
    // lines, then eight about the last run (last_run_id= … last_run_log_bytes=).
    static const QString &probe();

    // Operations the controller runs to their end by itself, detached from the connection that
    // started them, with their records under /root/qelo-installer. Both are sent as the remote
    // command itself (see shellCommand), never on standard input.
    // runStart: `qelo-start ID SIZE SHA256 OPERATION [ARGUMENT...]`, the script (exactly SIZE
    // bytes) on standard input; answers one line "QELO_RUN=started ID", "QELO_RUN=busy HOLDER_ID
    // HOLDER_OPERATION HOLDER_STARTED", "QELO_RUN=corrupt" or "QELO_RUN=refused REASON".
    static const QString &runStart();
    // runFollow: `qelo-follow ID OFFSET [poll]`; the run's log from byte OFFSET on, as it grows,
    // on standard output, then "QELO_RUN_STATUS=<status>" on standard error once the run is over
    // (or "QELO_RUN=again": to be asked again from the bytes taken, with "poll").
    static const QString &runFollow();
    // runStop: `qelo-stop ID`; ends every process of the run's script and records it as stopped;
    // answers "QELO_STOP=stopped", "over", "missing", "nospace" or "refused ...".
    static const QString &runStop();
    // `sh -c '<scriptText>' ARGUMENT...`, every part quoted for the login shell; the first
    // argument is the script's $0.
    static QString shellCommand(const QString &scriptText, const QStringList &arguments);
};

} // namespace qelo
