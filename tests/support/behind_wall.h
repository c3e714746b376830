#pragma once

#include "support/wall.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace qelo::test {

// Every test program runs behind a wall of its own (tests/support/isolated.sh): network, PID and
// mount namespaces that hold whatever it starts, so no server of a test is ever reachable from
// this machine's own network and nothing of it outlives it (QELO_WALL names the wall's PID
// namespace, which also holds the namespaces made inside it). CTest starts every test that way; a
// test program started by hand starts itself again through the same launcher. Called first in
// main(), before any thread exists. Without root there is no wall: the unit tests, which open no
// connection, run without one (their connection guard then refuses every address), and no test
// that needs one can run.
inline void enterWall(int argc, char **argv)
{
    if (behindWall() || ::geteuid() != 0)
        return;
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::perror("cannot find this test program");
        std::exit(1);
    }
    std::vector<char *> arguments{const_cast<char *>("bash"), const_cast<char *>(QELO_ISOLATED_SCRIPT), self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execvp("bash", arguments.data());
    std::perror("cannot start " QELO_ISOLATED_SCRIPT);
    std::exit(1);
}

} // namespace qelo::test
