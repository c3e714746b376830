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
};

} // namespace qelo
