#include "core/platform_process.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>

namespace qelo::platform {

QString keepProcessMemoryPrivate()
{
    // Not dumpable: no core file, and /proc/PID/mem and ptrace are closed to the user's other
    // processes (root keeps them).
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace qelo::platform
