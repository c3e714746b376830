#!/usr/bin/env bash
# Runs a command behind a wall of its own: network, PID and mount namespaces made for it alone.
# Its network has a loopback and nothing else (no route leads anywhere), its /run is empty and
# its own, its /sys shows its own network, its /tmp and /var/tmp are folders of its own (only
# this project's folder, the current one and the command's, when they lie there, stay in sight).
# Every server a test starts on 127.0.0.1, every namespace, veth, route, mount and process it
# makes lives behind the wall and goes with it: when the command ends, all that is left of it
# is killed; when this launcher is stopped (SIGTERM, SIGINT, SIGHUP), so is the command, and
# the rest is killed; when the launcher is killed, the kernel kills everything behind the wall;
# the folder that held its /tmp and /var/tmp is removed then, or by the next launcher once its
# owner is gone.
#
#   isolated.sh COMMAND [ARGS...]
#   isolated.sh --sweep           only clears the folders of walls whose launcher is gone
#
# CTest runs every test through it, and so do the benchmarks and the screenshot tour; a unit
# test's program (CTest label `unit`) comes here by itself when started as root, and runs without
# a wall for a plain user: it opens no connection, and its connection guard refuses every address
# outside a wall. Inside, QELO_WALL names the wall's PID namespace; the fixtures start servers
# only behind a wall. Needs root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/../fixtures/root-care.sh
source "$here/../fixtures/root-care.sh"

die() { echo "isolated: $*" >&2; exit 1; }

# Folders of walls whose launcher is gone (killed before it could clear up).
sweep() {
  local wall
  for wall in /var/tmp/qelo-wall.*; do
    [[ -d $wall && ! -L $wall && $(stat -c %u "$wall") == 0 ]] || continue
    if [[ -f $wall/owner ]]; then
      owner_gone "$wall/owner" || continue
    elif [[ -n $(find "$wall" -maxdepth 0 -mmin -10) ]]; then
      continue # just made by a launcher that has not written its owner yet
    fi
    rm -rf --one-file-system "$wall"
  done
}

inside() {
  local wall=$1
  shift
  ip link set lo up
  # /run first, and never the mount table's record (-n): mount(8) keeps that record in
  # /run/mount, which until then is the machine's own folder.
  mount -n -t tmpfs -o mode=755 qelo-wall-run /run
  # This PID namespace's processes in /proc, and the wall's own network devices in
  # /sys/class/net, as `ip netns exec` shows them.
  mount -n -t proc qelo-wall-proc /proc
  mount -n -t sysfs qelo-wall-sys /sys
  # What the command needs from the machine's /tmp and /var/tmp (a checkout or build tree kept
  # there) stays in sight: held open before the wall's own folders cover them, then bound back
  # at the same place. The recursive unmount at the end takes these binds with the wall's folders,
  # so that the removal of the wall's folder below never reaches into them.
  local kept=() fds=() path fd
  while IFS= read -r path; do
    [[ -n $path ]] || continue
    exec {fd}<"$path"
    kept+=("$path")
    fds+=("$fd")
  done <<<"${QELO_WALL_KEEP:-}"
  unset QELO_WALL_KEEP
  mount -n --bind "$wall/tmp" /tmp
  mount -n --bind "$wall/var-tmp" /var/tmp
  local i
  for i in "${!kept[@]}"; do
    mkdir -p "${kept[$i]}"
    fd=${fds[$i]}
    # No canonical path (-c): mount(8) would resolve the held folder back to its name.
    mount -n -c --bind "/proc/self/fd/$fd" "${kept[$i]}"
    exec {fd}<&-
  done
  QELO_WALL=$(readlink /proc/self/ns/pid)
  export QELO_WALL
  # Points into the machine's /run, which is not here.
  unset XDG_RUNTIME_DIR
  # The user's SSH agent and own keys stay out of reach: a test brings the keys it means to use.
  unset SSH_AUTH_SOCK
  mkdir -m 700 /tmp/home
  export HOME=/tmp/home

  # The command runs as a child: this shell, the first process of the namespace, reaps what
  # the command leaves orphaned, and passes a polite stop on. Its input stays this one's.
  "$@" 0<&0 &
  local child=$! status=0
  trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
  # A stop passed on ends this wait early: the command's own status comes with the wait that
  # reaps it.
  while :; do
    wait "$child" && status=0 || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  trap - TERM INT HUP

  # Whatever is left behind the wall: here, -1 reaches this namespace's processes only.
  kill -KILL -1 2>/dev/null || true
  wait || true
  umount -R /var/tmp /tmp 2>/dev/null || umount -R -l /var/tmp /tmp 2>/dev/null || true
  rm -rf --one-file-system "$wall"
  exit "$status"
}

if [[ ${1:-} == --inside ]]; then
  shift
  inside "$@"
fi
if [[ ${1:-} == --sweep ]]; then
  [[ $(id -u) -eq 0 ]] || die "needs root (the walls' folders are root's)"
  sweep
  exit 0
fi

(($#)) || die "usage: $0 COMMAND [ARGS...]"
[[ $(id -u) -eq 0 ]] || die "needs root (namespaces)"
sweep
wall=$(new_private_folder /var/tmp/qelo-wall.XXXXXX) || die "no folder of its own under /var/tmp"
# This shell stays the launcher to the end: the wall's folder belongs to it.
record_owner "$wall/owner" $$
# Folders of the machine's /tmp and /var/tmp the command works in: this project, the current
# folder and the command's own, each once, outermost first.
keep_in_sight() {
  local path
  for path in "$here/../.." "$PWD" "$(dirname "$1")"; do
    path=$(realpath -e "$path" 2>/dev/null) || continue
    if [[ $path == /tmp/* || $path == /var/tmp/* ]]; then echo "$path"; fi
  done | sort -u | awk 'index($0, last "/") != 1 || last == "" { print; last = $0 }'
}
QELO_WALL_KEEP=$(keep_in_sight "$1")
export QELO_WALL_KEEP
mkdir -m 1777 "$wall/tmp" "$wall/var-tmp"
# unshare ignores SIGTERM and SIGINT while it waits for the wall (they are meant for the
# process group), and the kernel ends the wall only when unshare itself dies: so this shell
# passes a polite stop on to the wall's first process, which stops its command and clears up,
# and its own death (SIGKILL included) kills unshare, and with it everything behind the wall.
setpriv --pdeathsig KILL unshare --net --pid --mount --propagation private --fork --kill-child \
  bash "$here/isolated.sh" --inside "$wall" "$@" 0<&0 &
launcher=$!
trap 'pkill -TERM -P "$launcher" 2>/dev/null || true' TERM INT HUP
# A stop passed on ends this wait early: the wall's own status comes with the wait that reaps it.
while :; do
  wait "$launcher" && status=0 || status=$?
  kill -0 "$launcher" 2>/dev/null || break
done
exit "$status"
