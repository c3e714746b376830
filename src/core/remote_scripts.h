#pragma once

#include <QString>
#include <QStringList>

namespace qelo {

// The fixed shell scripts the application sends to a controller. They travel unchanged, as UTF-8,
// on the standard input of `sh -s`.
class RemoteScripts {
public:
    // Read-only look at the controller: the marker line, the backup lines, sixteen key=value
    // lines, then eight about the last run (last_run_id= … last_run_log_bytes=).
    static const QString &probe();
    // Archives the gateway folder into the backups folder; the final name appears only after the
    // archive was tested.
    static const QString &backupScript();
    // Keeps a before-remove archive, then writes the installer to a file and runs its uninstall
    // (the installer only uninstalls when run from a file). The installer text is embedded
    // unchanged: the quoted here-document delimiter stops every expansion in it.
    static QString removeWrapper(const QString &installerText);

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
