#!/usr/bin/env bash
# Runs one test program inside the PC of the demo's home network (scripts/demo-network), with
# the network taken up before and down after, whatever the test does. The network is made behind
# a wall of the test's own (tests/support/isolated.sh; CTest starts it that way, and it walls
# itself when started by hand), so it never meets a demo running on this machine.
#   run-in-demo-network.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=SCRIPTDIR/../fixtures/root-care.sh
source "$root/tests/fixtures/root-care.sh"
behind_wall || exec "$root/tests/support/isolated.sh" "$0" "$@"
build=$1
shift
trap '"$root/scripts/demo-network" down' EXIT
"$root/scripts/demo-network" up "$build"
"$root/scripts/demo-network" run env QELO_DEMO_NETWORK=1 "$@"
