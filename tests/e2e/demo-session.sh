#!/usr/bin/env bash
# The demo's network stays up across windows (scripts/demo-network session, as scripts/demo runs
# it), and goes with the session, leaving nothing behind:
#   1. a first session makes the network and opens a window, which starts an install and is
#      closed while it runs; the network stays up, the session waits;
#   2. a second window (a second scripts/demo) uses that network, finds the install still going
#      and follows it to its end;
#   3. `stop` ends the session (a cut under way ends quietly): no namespace, folder or process of
#      the demo is left;
#   4. a session killed outright leaves its network, which the next session clears first.
# All of it behind a wall of the test's own (tests/support/isolated.sh), so it never meets a demo
# running on this machine.
#   demo-session.sh BUILD_DIR PROGRAM
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=SCRIPTDIR/../fixtures/root-care.sh
source "$root/tests/fixtures/root-care.sh"
behind_wall || exec "$root/tests/support/isolated.sh" "$0" "$@"
build=$1
program=$2
net=$root/scripts/demo-network
logs=$(mktemp -d)
sessions=()

fail() {
  echo "demo-session: $*" >&2
  local log
  for log in "$logs"/*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}
cleanup() {
  "$net" stop > /dev/null 2>&1 || true
  local pid
  for pid in "${sessions[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# Waits until the file holds the text, for at most SECONDS.
wait_for() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -qF -- "$text" "$file" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Nothing of a demo is left: namespaces, folders, processes in them.
nothing_left() {
  local left
  left=$(compgen -G '/run/netns/qelo-demo-*' || true)
  [[ -z $left ]] || fail "namespaces left: $left"
  [[ ! -e /run/qelo-demo ]] || fail "/run/qelo-demo left"
  ! compgen -G '/var/tmp/qelo-demo.*' > /dev/null || fail "working folders left: $(echo /var/tmp/qelo-demo.*)"
  ! pgrep -x dnsmasq > /dev/null || fail "the router's name server is left"
  ! pgrep -f qelo_sim_gateway > /dev/null || fail "a gateway stand-in is left"
}

# The window of each case of PROGRAM, as a session runs it.
first_window=(env QELO_DEMO_NETWORK=1 "$program" --gtest_filter=DemoSession.StartsAnInstallAndClosesTheWindow)
second_window=(env QELO_DEMO_NETWORK=1 "$program" --gtest_filter=DemoSession.FindsTheRunAgain)

# 1. The first window, on a network its session makes and keeps.
"$net" session "$build" "${first_window[@]}" < /dev/null > "$logs/first.log" 2>&1 &
sessions+=($!)
wait_for "$logs/first.log" "Окно закрыто" 300 || fail "the first window did not close"
grep -qF "[  PASSED  ] 1 test" "$logs/first.log" || fail "the first window failed"
[[ -e /run/netns/qelo-demo-pc && -e /run/netns/qelo-demo-c1 ]] || fail "the network went down with the window"
kill -0 "${sessions[0]}" || fail "the session ended with its window"

# 2. A second window on the same network.
"$net" session "$build" "${second_window[@]}" > "$logs/second.log" 2>&1 < /dev/null ||
  fail "the second window failed"
grep -q "Демо-сеть уже работает" "$logs/second.log" || fail "the second window made a network of its own"
grep -qF "[  PASSED  ] 1 test" "$logs/second.log" || fail "the second window failed"

# 3. The end of the session takes everything with it, also from under a cut that is under way,
#    which ends quietly.
"$net" cut 23 3 > "$logs/cut.log" 2>&1 &
cut=$!
sleep 0.5
"$net" stop > "$logs/stop.log" 2>&1 || fail "stop failed"
wait "$cut" || fail "the cut under way failed when the network went down"
! grep -q "unbound variable" "$logs/cut.log" || fail "the cut's trap read a variable that was gone"
for _ in $(seq 100); do kill -0 "${sessions[0]}" 2> /dev/null || break; sleep 0.1; done
! kill -0 "${sessions[0]}" 2> /dev/null || fail "the session outlived stop"
nothing_left

# 4. A session killed outright leaves its network; the next one clears it before it makes its own.
"$net" session "$build" true < /dev/null > "$logs/killed.log" 2>&1 &
sessions+=($!)
wait_for "$logs/killed.log" "Окно закрыто" 120 || fail "the session to be killed did not come up"
first_work=$(cat /run/qelo-demo/work)
kill -KILL "${sessions[1]}"
sleep 0.5
[[ -d $first_work && -e /run/netns/qelo-demo-pc ]] || fail "a killed session's network is already gone"
"$net" session "$build" true < /dev/null > "$logs/after.log" 2>&1 &
sessions+=($!)
wait_for "$logs/after.log" "Окно закрыто" 120 || fail "the session after the killed one did not come up"
[[ ! -e $first_work ]] || fail "the killed session's working folder is left: $first_work"
[[ $(cat /run/qelo-demo/work) != "$first_work" ]] || fail "the network was not made afresh"
"$net" stop > /dev/null 2>&1 || fail "stop failed"
nothing_left
echo "demo-session: passed"
