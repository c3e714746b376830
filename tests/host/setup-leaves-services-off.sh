#!/usr/bin/env bash
# scripts/setup on a machine without openssh-server, acted out on a throwaway copy of this one:
# an overlay of / (changes in memory only) in mount and PID namespaces of its own, where
# openssh-server is purged before each case and scripts/setup then installs it again from
# Debian's package registry:
#   - a run to its end, and a second run that finds nothing to do;
#   - a run beside a policy-rc.d that is someone else's;
#   - runs cut off while apt-get works, once openssh-server is unpacked and once it is
#     configured: by a failing step of dpkg's, by Ctrl+C, by SIGTERM to setup alone, and by a
#     power loss (SIGKILL to every process at once), and by Ctrl+C while the package lists are
#     fetched, each followed by a rerun.
# Passes when, after each run that got to its end or its traps, ssh.service (and every other unit
# and init script of the package) is disabled, nothing of it runs, no policy-rc.d of setup's is
# left, and the services of the packages that were there before are as they were; a power loss
# leaves setup's policy, which the rerun removes. A hook (in the overlay only) holds dpkg, or
# apt-get before it fetches the package lists, where a case cuts setup off. This machine's own
# files, services and processes are never touched. Run by hand (it needs the package registry);
# needs root.
#
#   setup-leaves-services-off.sh [CASE...]    every case, or those named as in `cases` below
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
self=$root/tests/host/setup-leaves-services-off.sh
[[ $(id -u) -eq 0 ]] || { echo "needs root" >&2; exit 1; }

# ---- Inside the copy: the cases -------------------------------------------------------------

setup=$root/scripts/setup
check=/run/qelo-setup-check
policy=/usr/sbin/policy-rc.d
state=/var/lib/qelo-installer-setup

fail() { echo "FAIL ($name): $*" >&2; [[ ! -s $check/log ]] || sed 's/^/  setup: /' "$check/log" >&2; exit 1; }

ssh_enabled() {
  [[ $(systemctl is-enabled ssh.service 2>&1 || true) == enabled ]] ||
    compgen -G '/etc/rc[2-5].d/S[0-9][0-9]ssh' > /dev/null
}

# Enablement links of systemd and start and stop links of System V init, but openssh-server's.
others_at_boot() {
  find /etc/systemd/system /etc/rc[0-6S].d -mindepth 1 \( -type l -o -name '[SK][0-9]*' \) 2> /dev/null |
    grep -v ssh | sort
}

without_openssh_server() {
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq openssh-server > /dev/null
  rm "$policy"
  [[ ! -e $state ]] || fail "setup's record is there before the run"
  ssh_enabled && fail "ssh is enabled before the run"
  return 0
}

# What every run that got to its end or its traps leaves.
expect_ssh_off() {
  ssh_enabled && fail "ssh.service left enabled ($(systemctl is-enabled ssh.service 2>&1 || true))"
  [[ -z $(pgrep -x sshd || true) ]] || fail "sshd runs"
  return 0
}

expect_no_policy() {
  [[ ! -e $policy ]] || fail "a policy-rc.d is left: $(cat "$policy")"
  [[ ! -e $policy.qelo-installer-setup ]] || fail "setup's draft of its policy is left"
}

expect_all_done() {
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' openssh-server 2>/dev/null) == "ii " ]] ||
    fail "openssh-server is not installed"
  expect_ssh_off
  expect_no_policy
  [[ ! -e $state ]] || fail "setup's record is left"
  [[ $(others_at_boot) == "$others" ]] || fail "the services of other packages changed:
$(diff <(echo "$others") <(others_at_boot) || true)"
}

# dpkg runs this after each of its runs, and apt-get (as "hook update") before it fetches the
# package lists. Once openssh-server is in the state a case waits for ("STATE hold" or "STATE
# fail" in stop-at; "update" for the lists), it says so, and then either holds dpkg there until
# the case lets it go on, or fails, as a package's failing step would.
install_hook() {
  mkdir -p "$check"
  cat > "$check/hook" << 'HOOK'
#!/bin/sh
# It stands for apt-get's and dpkg's own work, which a terminal's Ctrl+C reaches only through them.
trap '' INT
dir=/run/qelo-setup-check
read -r want action 2>/dev/null < "$dir/stop-at" || exit 0
if [ "${1:-}" = update ]; then
  state=update
else
  state=$(dpkg-query -W -f='${db:Status-Status}' openssh-server 2>/dev/null) || exit 0
fi
case "$want:$state" in
  update:update) ;;
  unpacked:unpacked | unpacked:half-configured) ;;
  configured:installed | configured:triggers-awaited | configured:triggers-pending) ;;
  *) exit 0 ;;
esac
rm -f "$dir/stop-at"
echo "$state" > "$dir/reached"
[ "$action" = hold ] || exit 1
for _ in $(seq 6000); do
  [ ! -e "$dir/go-on" ] || exit 0
  sleep 0.1
done
HOOK
  chmod 755 "$check/hook"
  echo "post-invoke=$check/hook" > /etc/dpkg/dpkg.cfg.d/qelo-setup-check
  echo "APT::Update::Pre-Invoke {\"$check/hook update\";};" > /etc/apt/apt.conf.d/99qelo-setup-check
}

# cut_off HOW AT: runs setup until openssh-server is AT (unpacked or configured; or until the
# package lists are to be fetched: update), and then:
#   fail  a step of dpkg's fails there;
#   int   Ctrl+C: SIGINT to setup's process group, as a terminal sends it (apt-get runs dpkg on
#         a terminal of its own: dpkg ends its step, and apt-get decides whether to go on);
#   term  SIGTERM to setup alone;
#   kill  a power loss: SIGKILL to every process here but this one.
# Sets `status` to setup's.
cut_off() {
  local how=$1 at=$2 pid
  rm -f "$check/reached" "$check/go-on"
  status=0
  if [[ $how == fail ]]; then
    echo "$at fail" > "$check/stop-at"
    "$setup" > "$check/log" 2>&1 || status=$?
    [[ -s $check/reached ]] || fail "openssh-server was never $at"
  else
    echo "$at hold" > "$check/stop-at"
    # A process group of its own, as a command started from a terminal has.
    setsid "$setup" > "$check/log" 2>&1 &
    pid=$!
    for _ in $(seq 6000); do
      [[ -s $check/reached ]] && break
      kill -0 "$pid" 2> /dev/null || fail "setup ended before openssh-server was $at"
      sleep 0.1
    done
    [[ -s $check/reached ]] || fail "openssh-server was never $at"
    case $how in
      int) kill -INT -- "-$pid" ;;
      term) kill -TERM "$pid" ;;
      kill) kill -KILL -1 ;;
    esac
    touch "$check/go-on"
    { wait "$pid" || status=$?; } 2> /dev/null
  fi
  echo "  cut off at openssh-server $(cat "$check/reached"); setup's status $status"
  sed 's/^/  setup: /' "$check/log"
}

cases=("to its end" "beside someone else's policy-rc.d"
  "failing step once unpacked" "failing step once configured"
  "Ctrl+C during update" "Ctrl+C once unpacked" "Ctrl+C once configured" "SIGTERM to setup once configured"
  "power loss once unpacked" "power loss once configured")

in_root() {
  install_hook
  local name how at
  for name in "$@"; do
    echo "== $name"
    without_openssh_server
    others=$(others_at_boot)
    case $name in
      "to its end")
        "$setup" > "$check/log" 2>&1 || fail "setup failed"
        expect_all_done
        "$setup" > "$check/log" 2>&1 || fail "the second run failed"
        [[ ! -s $check/log ]] || fail "the second run did something"
        ;;
      "beside someone else's policy-rc.d")
        printf '#!/bin/sh\n# the administrator'"'"'s own\nexit 101\n' > "$policy"
        chmod 755 "$policy"
        cp -p "$policy" "$check/foreign"
        "$setup" > "$check/log" 2>&1 || fail "setup failed"
        cmp -s "$policy" "$check/foreign" || fail "someone else's policy-rc.d was changed"
        rm "$policy"
        expect_all_done
        ;;
      *)
        how=${name%% *} at=${name##* }
        case $how in failing) how=fail ;; Ctrl+C) how=int ;; SIGTERM) how=term ;; power) how="kill" ;; esac
        cut_off "$how" "$at"
        if [[ $how == kill ]]; then
          grep -q '^# qelo-installer-setup' "$policy" 2>/dev/null || fail "no policy of setup's after the power loss"
        else
          expect_ssh_off
          expect_no_policy
        fi
        if ((status == 0)); then
          # Ctrl+C while dpkg works: apt-get may take it in and still end its work.
          [[ $how == int ]] || fail "setup ended well although it was cut off"
          expect_all_done
        else
          if [[ $at == update ]]; then
            [[ ! -e $state ]] || fail "a record although nothing was about to be installed"
          else
            grep -qx openssh-server "$state/pending" 2>/dev/null || fail "no record naming openssh-server"
          fi
        fi
        "$setup" > "$check/log" 2>&1 || fail "the rerun failed"
        sed 's/^/  rerun: /' "$check/log"
        expect_all_done
        ;;
    esac
    echo "PASS: ssh.service $(systemctl is-enabled ssh.service 2>&1 || true), no policy-rc.d of setup's, nothing left"
  done
  rm /etc/dpkg/dpkg.cfg.d/qelo-setup-check /etc/apt/apt.conf.d/99qelo-setup-check
}

case ${1:-} in
  --in-root) shift; in_root "$@"; exit 0 ;;
  --inside) shift ;;
  *) exec unshare --mount --propagation private --pid --fork --kill-child "$self" --inside "$@" ;;
esac
# Some of the cases, by name, or all.
(($#)) || set -- "${cases[@]}"

# ---- The copy ------------------------------------------------------------------------------

scratch=$(mktemp -d)
# Never the mount table's record (-n): mount(8) keeps it in /run/mount, this machine's own.
trap 'umount -n -R "$scratch" 2>/dev/null || umount -n -R -l "$scratch"; rmdir "$scratch"' EXIT
mount -n -t tmpfs -o mode=700 setup-check "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -n -t overlay setup-check -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
mount -n -t proc proc "$scratch/root/proc"
mount -n --rbind /dev "$scratch/root/dev"
mount -n -t tmpfs -o mode=755 run "$scratch/root/run"
mount -n -t tmpfs -o mode=1777 tmp "$scratch/root/tmp"

# This script, pid 1 of its PID namespace, waits; the cases run in its child, so that a power
# loss (SIGKILL to every process but the caller and the first) leaves the cases' shell standing.
chroot "$scratch/root" "$self" --in-root "$@"
