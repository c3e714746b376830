#pragma once

#include <QString>

namespace qelo {

// The fixed shell scripts the application sends to a controller. They travel unchanged, as UTF-8,
// on the standard input of `sh -s`.
class RemoteScripts {
public:
    // Read-only look at the controller: the marker line, the backup lines, then sixteen
    // key=value lines.
    static const QString &probe();
    // Archives the gateway folder into the backups folder; the final name appears only after the
    // archive was tested.
    static const QString &backupScript();
    // Keeps a before-remove archive, then writes the installer to a file and runs its uninstall
    // (the installer only uninstalls when run from a file). The installer text is embedded
    // unchanged: the quoted here-document delimiter stops every expansion in it.
    static QString removeWrapper(const QString &installerText);
};

} // namespace qelo
