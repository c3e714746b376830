#pragma once

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qelo::test {

// Whether this process runs behind a wall that tests/support/isolated.sh made: QELO_WALL names
// the wall's PID namespace, and this process is in it (an environment variable alone could have
// been inherited from elsewhere).
inline bool behindWall()
{
    char current[64] = {};
    const char *wall = std::getenv("QELO_WALL");
    return ::readlink("/proc/self/ns/pid", current, sizeof current - 1) > 0 && wall && std::strcmp(wall, current) == 0;
}

} // namespace qelo::test
