#include "core/platform_process.h"

#include <cerrno>
#include <cstring>
#include <malloc.h>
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

void keepLargeBuffersMapped()
{
    // glibc maps blocks above this threshold by themselves, and grows such a block with mremap:
    // its pages move, its bytes are not copied. Its own threshold rises with every large block
    // freed (up to 32 MiB), after which a growing log would be copied at each step; fixed here.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace qelo::platform
