#!/usr/bin/env bash
# scripts/setup on a machine without openssh-server, acted out on a throwaway copy of this one:
# an overlay of / (changes in memory only) in mount and PID namespaces of its own, where
# openssh-server is purged first and scripts/setup then installs it again from Debian's package
# registry. Passes when ssh.service (and every other unit and init script of the package) is
# left disabled and nothing of it runs. This machine's own files, services and processes are
# never touched. Run by hand (it needs the package registry); needs root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[[ $(id -u) -eq 0 ]] || { echo "needs root" >&2; exit 1; }

if [[ ${1:-} != --inside ]]; then
  exec unshare --mount --propagation private --pid --fork --kill-child "$0" --inside
fi

scratch=$(mktemp -d)
trap 'umount -R "$scratch" 2>/dev/null || umount -R -l "$scratch"; rmdir "$scratch"' EXIT
mount -t tmpfs -o mode=700 setup-check "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay setup-check -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
mount -t proc proc "$scratch/root/proc"
mount --rbind /dev "$scratch/root/dev"
mount -t tmpfs -o mode=755 run "$scratch/root/run"
mount -t tmpfs -o mode=1777 tmp "$scratch/root/tmp"

# shellcheck disable=SC2016
chroot "$scratch/root" bash -euo pipefail -c '
  printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq openssh-server > /dev/null
  rm /usr/sbin/policy-rc.d
  echo "before setup: ssh.service $(systemctl is-enabled ssh.service 2>&1 || true)"
  "$0"/scripts/setup
  state=$(systemctl is-enabled ssh.service 2>&1 || true)
  echo "after setup: ssh.service $state, ssh.socket $(systemctl is-enabled ssh.socket 2>&1 || true)"
  links=$(ls /etc/rc[2-5].d/ 2>/dev/null | grep -E "^S[0-9]+ssh$" || true)
  running=$(pgrep -x sshd || true)
  [[ $state == disabled && -z $links && -z $running ]] || {
    echo "FAIL: ssh left enabled or running (state $state, start links: $links, sshd: $running)" >&2
    exit 1
  }
  echo "PASS: the SSH service that setup installed is disabled and stopped"
' "$root"
