#!/usr/bin/env bash
# This machine as the tests leave it: a snapshot of what they could change on it, compared
# before and after.
#
#   host-state.sh snapshot FILE     writes the snapshot to FILE
#   host-state.sh compare FILE      fails, showing the difference, unless the machine is as FILE
#                                   says
#   host-state.sh check BUILD_DIR   acts out a fixture's life, a killed test process, a killed and
#                                   a stopped wall, each followed by a rerun, and a checkout kept in /tmp,
#                                   and fails on any difference;
#                                   while the fixtures run, fails when one of their servers is
#                                   reachable from this machine's own network, or when the
#                                   snapshot does not count them (a session on one included)
#
# The snapshot holds: routes and rules of every table, network interfaces (veths and bridges
# included), named network namespaces, mounts, the listening sockets the tests' processes hold
# (others' are shown when they change, never judged), which services start at boot
# (`systemctl is-enabled` of ssh where systemctl answers, the enablement links of systemd and the
# start links of System V init), the entries of /var/tmp and /run, and the processes the tests
# started: everything behind a wall of this checkout (tests/support/isolated.sh) and the walls'
# launchers. Servers and sessions of others (a person's own SSH session) are none of these. It is
# taken in this machine's own namespaces. Needs root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
isolated=$root/tests/support/isolated.sh
sshd_fixture=$root/tests/fixtures/sshd/sshd-fixture.sh
controller_fixture=$root/tests/fixtures/controller/controller-fixture.sh

die() { echo "host-state: $*" >&2; exit 1; }

# The first process of each wall of this checkout: the wall's shell, pid 1 of the PID namespace
# the wall made. Every process a test starts (its fixtures' servers, their SSH sessions, the
# stand-ins) lives in that namespace or in one made inside it, however it was started, and none
# can leave it; an environment variable would not do, since sshd starts sessions without the
# environment of the server.
wall_firsts() {
  local script pid argv
  script=$(realpath -e "$isolated")
  for pid in $(pgrep -f -- '/isolated\.sh --inside ' || true); do
    mapfile -d '' -t argv < "/proc/$pid/cmdline" 2>/dev/null || continue
    [[ ${argv[2]:-} == --inside && $(realpath -e "${argv[1]:-}" 2>/dev/null) == "$script" ]] || continue
    [[ $(awk '$1 == "NSpid:" { print $NF }' "/proc/$pid/status" 2>/dev/null) == 1 ]] && echo "$pid"
  done
  return 0
}

# The processes the tests started, "PID NAME" a line: the walls' launchers and every process
# whose line of parents reaches a wall's first process (which holds also for a PID namespace
# made inside a wall: its processes descend from the wall's).
tests_processes() {
  local walls
  walls=$(wall_firsts | tr '\n' ' ')
  [[ -n $walls ]] || return 0
  ps -e -o pid=,ppid=,comm= | awk -v walls="$walls" '
    {
      name = $0
      sub(/^ *[0-9]+ +[0-9]+ /, "", name)
      parent[$1] = $2
      comm[$1] = name
    }
    function ours(pid,   p, depth) {
      for (p = pid; p > 1 && depth < 4096; p = parent[p]) {
        if (p in known) return known[p]
        if (p in wall) return 1
        depth++
      }
      return 0
    }
    END {
      n = split(walls, first, " ")
      for (i = 1; i <= n; i++) {
        wall[first[i]] = 1
        if (first[i] in parent) launcher[parent[first[i]]] = 1
      }
      for (pid in comm) {
        # Called apart: awk may make known[pid] before calling ours(pid), which would find it empty.
        mine = ours(pid)
        known[pid] = mine
        if (mine || pid in launcher) print pid, comm[pid]
      }
    }'
}

# Listening sockets of this machine's own namespaces, "KIND ADDRESS" a line. With `ours`, those
# a process of the tests holds (and those no process holds, which cannot be told apart); with
# `others`, the rest: servers of the person's own, which may come and go while the tests run.
listeners() {
  local which=$1 pids
  pids=$(tests_processes | awk '{ print $1 }' | tr '\n' ' ')
  ss -Hltunp | awk -v which="$which" -v pids="$pids" '
    BEGIN { n = split(pids, p, " "); for (i = 1; i <= n; i++) tests[p[i]] = 1 }
    {
      held = 0; mine = 0; rest = $0
      while (match(rest, /pid=[0-9]+/)) {
        held = 1
        if (substr(rest, RSTART + 4, RLENGTH - 4) in tests) mine = 1
        rest = substr(rest, RSTART + RLENGTH)
      }
      if ((which == "ours") == (mine || !held)) print $1, $5
    }' | sort
}

snapshot() {
  echo "== routes"
  ip -4 route show table all | sort
  ip -6 route show table all | sort
  echo "== rules"
  ip -4 rule; ip -6 rule
  echo "== interfaces"
  ip -o link show | awk '{ sub(/:$/, "", $2); print $2 }' | sort
  echo "== named network namespaces"
  if [[ -d /run/netns ]]; then echo "/run/netns:"; ls -A /run/netns; fi
  echo "== mounts"
  findmnt -rn -o TARGET,FSTYPE,SOURCE | sort
  echo "== listening sockets held by the tests' processes"
  listeners ours
  echo "== services at boot"
  if command -v systemctl > /dev/null; then
    echo "ssh.service: $(systemctl is-enabled ssh.service 2>&1 || true)"
    echo "ssh.socket: $(systemctl is-enabled ssh.socket 2>&1 || true)"
  fi
  find /etc/systemd/system -mindepth 1 -type l 2>/dev/null | sort
  find /etc/rc[0-6S].d -mindepth 1 -name '[SK][0-9]*' 2>/dev/null | sort
  echo "== /var/tmp"
  ls -A /var/tmp
  echo "== /run"
  ls -A /run
  echo "== processes the tests started, behind their walls"
  tests_processes | awk '{ print $2 }' | sort | uniq -c
  echo "$reported_only"
  listeners others
}

# What follows this line in a snapshot is shown when it changed, never judged: the tests could
# not have made it.
reported_only="== reported only: listening sockets of other processes"

judged() { sed "/^$reported_only\$/,\$d"; }
reported() { sed -n "/^$reported_only\$/,\$p" | tail -n +2; }

# Others may use this machine meanwhile (a program that opens a socket for a moment): a
# difference must still be there after a few seconds to count. What a run leaves behind stays.
compare() {
  local file=$1 now difference attempt others
  for attempt in 1 2 3; do
    now=$(snapshot)
    difference=$(diff -u --label before --label after <(judged < "$file") <(judged <<< "$now")) && break
    ((attempt == 3)) || sleep 5
  done
  others=$(diff <(reported < "$file") <(reported <<< "$now") | sed -n 's/^> /  /p' || true)
  [[ -z $others ]] || printf 'host-state: listening now, opened by others meanwhile (not counted):\n%s\n' "$others"
  [[ -n $difference ]] || return 0
  echo "$difference"
  echo "host-state: the machine is not as it was (lines with - were there before, + are new)" >&2
  return 1
}

# ---- Scenarios ------------------------------------------------------------------------------

# Behind a wall: a plain sshd fixture on the wall's loopback with a session logged in to it, and
# a controller on a network of its own. Tells the host side "ready PORT FINGERPRINT ADDRESS MAC"
# (the sshd's port and host key, the controller's address and the hardware address of its link
# partner on the wall's side) and waits for a line before stopping them.
# shellcheck disable=SC2016
fixtures_behind_wall='
  set -euo pipefail
  SSHD_FIXTURE_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -dc A-Za-z0-9)
  export SSHD_FIXTURE_PASSWORD
  sshd_dir=$(mktemp -d /var/tmp/qelo-host-check-sshd.XXXXXX)
  port=$(python3 -c "import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
  "$1" start "$sshd_dir" "$port" > /dev/null
  controller=$(mktemp -d /var/tmp/qelo-host-check-controller.XXXXXX)
  "$2" create "$controller" > /dev/null
  read -r address _ < <(QELO_SIM_PASSWORD=$SSHD_FIXTURE_PASSWORD "$2" start "$controller" --netns --gateway-server "$3")
  exec 3<> "/dev/tcp/127.0.0.1/$port" || { echo "the fixture does not answer inside its wall" >&2; exit 1; }
  exec 3>&-
  SSHPASS=$SSHD_FIXTURE_PASSWORD sshpass -e ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -p "$port" root@127.0.0.1 "exec tail -f /dev/null" < /dev/null > /dev/null 2>&1 &
  session=$!
  for _ in $(seq 100); do pgrep -x tail > /dev/null && break; sleep 0.1; done
  pgrep -x tail > /dev/null || { echo "no session on the fixture inside its wall" >&2; exit 1; }
  fingerprint=$(ssh-keygen -l -f "$sshd_dir/sshd/host_key.pub" | awk "{ print \$2 }")
  n=${address#10.213.}
  mac=$(cat "/sys/class/net/qsim-${n%%.*}/address")
  echo "ready $port $fingerprint $address $mac"
  read -r _
  kill "$session"
  "$2" destroy "$controller"
  "$1" stop "$sshd_dir"
  rm -rf "$sshd_dir"
'

# From this machine's own network: the fixture's port either refuses or belongs to someone else
# (another host key), and the controller's link partner is none of this machine's interfaces, so
# nothing here leads to it. No packet is sent to the controller's address from here: without a
# link of ours it would leave by the default route.
check_unreachable() {
  local port=$1 fingerprint=$2 address=$3 mac=$4 keys
  if timeout 3 bash -c "exec 3<> /dev/tcp/127.0.0.1/$port" 2>/dev/null; then
    keys=$(timeout 5 ssh-keyscan -p "$port" -t ed25519 127.0.0.1 2>/dev/null | ssh-keygen -l -f - 2>/dev/null || true)
    [[ $keys != *"$fingerprint"* ]] || die "the fixture's sshd answers on this machine's 127.0.0.1:$port"
  fi
  if ip -o link show | grep -qiF "link/ether $mac "; then
    die "the link to the controller at $address is one of this machine's interfaces"
  fi
  echo "host-state: out of reach from here: the sshd on 127.0.0.1:$port and the controller at $address behind the wall"
}

wait_for_ready() {
  local fd=$1 line
  read -r -t 120 line <&"$fd" || die "the fixtures behind the wall did not start"
  [[ $line == ready\ * ]] || die "unexpected answer from the wall: $line"
  echo "${line#ready }"
}

# While the fixtures run, the snapshot counts them: the wall's launcher, the servers, the command
# of the session logged in to one of them, and the gateway stand-in.
check_counted() {
  local seen kind
  seen=$(tests_processes | awk '{ print $2 }')
  for kind in unshare sshd tail qelo_sim_gatew; do
    grep -q "^$kind" <<< "$seen" || die "the snapshot does not count the $kind behind the wall"
  done
  echo "host-state: counted behind the wall: $(sort <<< "$seen" | uniq -c | awk '{ printf "%s%s %s", sep, $1, $2; sep = ", " }')"
}

# start_wall BUILD: the fixtures behind a wall of their own, as the coprocess `wall`; its launcher's
# pid in `launcher`, kept at once, since bash forgets a coprocess's pid the moment it ends.
start_wall() {
  coproc wall { exec "$isolated" bash -c "$fixtures_behind_wall" fixtures "$sshd_fixture" "$controller_fixture" \
    "$1/tests/fixtures/controller/qelo_sim_gateway"; }
  # shellcheck disable=SC2154 # set by coproc
  launcher=$wall_PID
}

# The fixtures live and end normally.
fixture_life() {
  local ready launcher
  start_wall "$1"
  ready=$(wait_for_ready "${wall[0]}")
  # shellcheck disable=SC2086
  check_unreachable $ready
  check_counted
  echo "done" >&"${wall[1]}"
  wait "$launcher" || die "the fixtures behind the wall did not end cleanly"
}

# The wall's launcher is killed while the fixtures run: the kernel ends everything behind the
# wall; the next launcher removes its folder.
killed_wall() {
  local ready launcher
  start_wall "$1"
  ready=$(wait_for_ready "${wall[0]}")
  kill -KILL "$launcher"
  wait "$launcher" 2>/dev/null || true
  "$isolated" true
}

# The wall's launcher is asked to stop (SIGTERM, as a person's kill or a test runner's timeout
# sends) while the fixtures run: it ends them and clears up itself.
stopped_wall() {
  local ready launcher
  start_wall "$1"
  ready=$(wait_for_ready "${wall[0]}")
  kill -TERM "$launcher"
  timeout 60 tail --pid="$launcher" -f /dev/null || die "the wall did not end when asked to stop"
  wait "$launcher" 2>/dev/null || true
}

# wall_init LAUNCHER: the wall's first process: the first process below the launcher (the
# launcher's shell, then unshare) that lives in another PID namespace.
wall_init() {
  local pid=$1 child own
  own=$(readlink "/proc/$1/ns/pid") || return 0
  for _ in 1 2 3; do
    child=$(pgrep -P "$pid" | head -1) || return 0
    [[ -n $child ]] || return 0
    if [[ $(readlink "/proc/$child/ns/pid" 2>/dev/null) != "$own" ]]; then
      echo "$child"
      return 0
    fi
    pid=$child
  done
  return 0
}

# in_wall LAUNCHER PROGRAM: the pids behind the wall of that launcher (its PID namespace) that
# run PROGRAM.
in_wall() {
  local launcher=$1 program=$2 init wall pid
  init=$(wall_init "$launcher")
  [[ -n $init ]] || return 0
  wall=$(readlink "/proc/$init/ns/pid") || return 0
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [[ $(readlink "/proc/$pid/ns/pid" 2>/dev/null) == "$wall" ]] || continue
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] && echo "$pid"
  done
  return 0
}

# wall_command LAUNCHER PROGRAM: the pid of the command behind that launcher's wall when it runs
# PROGRAM. Only the wall's first process's own child: a child the program forks also runs
# PROGRAM until its exec, and is gone a moment later.
wall_command() {
  local launcher=$1 program=$2 init pid
  init=$(wall_init "$launcher")
  [[ -n $init ]] || return 0
  for pid in $(pgrep -P "$init"); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] && { echo "$pid"; return 0; }
  done
  return 0
}

# A real test program is killed in the middle of its run (a controller with a network of its
# own and its gateway stand-in are up by then), and runs again to the end.
killed_test() {
  local build=$1 program=$1/tests/simulated_controller_test pid=""
  local filter=--gtest_filter='SimulatedControllerNetwork.*'
  [[ -x $program ]] || die "no $program: build the tests first"
  "$isolated" "$program" "$filter" > /dev/null 2>&1 &
  local launcher=$!
  for _ in $(seq 600); do
    if [[ -n $(in_wall "$launcher" "$build/tests/fixtures/controller/qelo_sim_gateway") ]]; then
      pid=$(wall_command "$launcher" "$program")
      [[ -n $pid ]] && break
    fi
    sleep 0.1
  done
  [[ -n $pid ]] || die "the test program did not get to its controllers"
  kill -KILL "$pid"
  wait "$launcher" 2>/dev/null || true
  "$isolated" "$program" "$filter" > /dev/null || die "the rerun of $program failed"
}

# A checkout in the machine's /tmp, as a clone made there would be: behind the wall, the command
# still finds its files there, and they are all still there once the wall is gone.
checkout_in_tmp() {
  local checkout
  checkout=$(mktemp -d /tmp/qelo-checkout.XXXXXX)
  echo kept > "$checkout/file"
  # shellcheck disable=SC2016 # expanded behind the wall
  (cd "$checkout" && "$isolated" sh -c '[ "$(cat file)" = kept ] && [ "$(cat "$1/file")" = kept ]' sh "$checkout") \
    || { rm -rf "$checkout"; die "a checkout in /tmp was out of sight behind the wall"; }
  [[ $(cat "$checkout/file" 2>/dev/null) == kept ]] || { rm -rf "$checkout"; die "the wall took a checkout's files"; }
  rm -rf "$checkout"
}

check() {
  local build=${1:-}
  [[ -n $build && -d $build ]] || die "usage: $0 check BUILD_DIR"
  build=$(cd "$build" && pwd)
  [[ $(id -u) -eq 0 ]] || die "needs root"
  # Gone also when a scenario fails (die exits): not a local, which the exit would outlive.
  before=$(mktemp)
  trap 'rm -f "$before"' EXIT
  snapshot > "$before"
  local scenario
  for scenario in fixture_life killed_test killed_wall stopped_wall checkout_in_tmp; do
    echo "host-state: $scenario"
    "$scenario" "$build"
    compare "$before" || die "after $scenario"
  done
  echo "host-state: the machine is as it was after each scenario"
}

case ${1:-} in
  snapshot) (($# == 2)) || die "usage: $0 snapshot FILE"; snapshot > "$2" ;;
  compare) (($# == 2)) || die "usage: $0 compare FILE"; compare "$2" ;;
  check) shift; check "$@" ;;
  *) die "usage: $0 snapshot FILE | compare FILE | check BUILD_DIR" ;;
esac
