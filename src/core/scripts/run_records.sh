# The records of the operations a controller runs by itself, detached from the connection that
# started them: one folder per run under QELO_RUNS, and QELO_LOCK (a folder, made with mkdir,
# holding a file "run" with the holder's ID) while one runs. The application puts this part in
# front of the starter, the follower and the probe, so that all three judge a run alike.
# POSIX sh with busybox's applets only; prints nothing.
# shellcheck disable=SC2034 # read by the scripts that follow this part
QELO_BASE=/root/qelo-installer
QELO_RUNS=$QELO_BASE/runs
QELO_LOCK=$QELO_BASE/lock

qelo_boot() {
  # A builtin read: every process started costs a controller some milliseconds.
  IFS= read -r qelo_boot_id 2>/dev/null < /proc/sys/kernel/random/boot_id || qelo_boot_id=""
  printf '%s' "$qelo_boot_id"
}

# A run ID: letters, digits, "_" and "-", at most 64 of them.
qelo_valid_id() {
  case $1 in '' | *[!0-9A-Za-z_-]*) return 1 ;; esac
  [ "${#1}" -le 64 ]
}

# Whether process $1 runs with both $2 and $3 among its arguments, each whole. A number that
# names another process (taken again after a crash) never matches.
qelo_process_runs() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  [ -r "/proc/$1/cmdline" ] || return 1
  tr '\000' '\n' < "/proc/$1/cmdline" 2>/dev/null |
    awk -v a="$2" -v b="$3" '$0 == a { seen_a = 1 } $0 == b { seen_b = 1 } END { exit !(seen_a && seen_b) }'
}

# Whether the run in folder $1 still goes on in this boot: its supervisor lives; before the
# supervisor has written its pid, the starter that made the run lives. A run recorded in
# another boot is over, whatever its numbers name now.
qelo_run_live() {
  [ -r "$1/boot" ] && [ "$(cat "$1/boot" 2>/dev/null)" = "$(qelo_boot)" ] || return 1
  if [ ! -e "$1/pid" ]; then
    qelo_process_runs "$(cat "$1/starter" 2>/dev/null)" qelo-start "${1##*/}" && return 0
    # The starter ends once the supervisor has written its pid: look again.
    [ -e "$1/pid" ] || return 1
  fi
  qelo_process_runs "$(cat "$1/pid" 2>/dev/null)" qelo-run "$1"
}

# Writes file $1 whole, as one line $2: a reader sees the old file or the new one, never a part.
qelo_put() {
  printf '%s\n' "$2" > "$1.new.$$" && mv -f "$1.new.$$" "$1"
}

# Writes a new file $1 holding one short line $2, in one write: a reader sees it empty or whole.
# For files no one else has read yet, where the renaming of qelo_put would only cost a process.
qelo_note() {
  printf '%s\n' "$2" > "$1"
}

# Records the run in folder $1 as interrupted when its supervisor is gone without having
# written its status (the controller rebooted, the supervisor was killed). The status comes
# last, so that whoever sees it sees the rest complete.
qelo_mark_interrupted() {
  [ -d "$1" ] && [ ! -e "$1/status" ] || return 0
  ! qelo_run_live "$1" || return 0
  # A supervisor writes its status before it ends: gone now, it can no longer write one.
  [ ! -e "$1/status" ] || return 0
  qelo_put "$1/ended" "$(date +%s)" &&
    : > "$1/message.new.$$" && mv -f "$1/message.new.$$" "$1/message" &&
    qelo_put "$1/status" interrupted
}
