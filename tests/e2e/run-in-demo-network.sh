#!/usr/bin/env bash
# Runs one test program inside the PC of the demo's home network (scripts/demo-network), with
# the network taken up before and down after, whatever the test does.
#   run-in-demo-network.sh BUILD_DIR PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$1
shift
trap '"$root/scripts/demo-network" down' EXIT
"$root/scripts/demo-network" up "$build"
"$root/scripts/demo-network" run env QELO_DEMO_NETWORK=1 "$@"
