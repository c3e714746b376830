# The records of the operations a controller runs by itself, detached from the connection that
# started them: one folder per run under QELO_RUNS, and the lock, QELO_BASE/lock.N, a file
# holding the ID of the run that took the lock's generation N. Generations only grow: the
# highest one present names the newest run, which holds the controller until it is over. A
# generation is taken by making its file as a hard link, which either makes it whole or fails
# because another starter took it first; nothing here is judged by a clock, which a controller
# without a battery may step by hours at its first network time.
# The application puts this part in front of the starter, the follower, the stopper and the
# probe, so that all of them judge a run alike. POSIX sh with busybox's applets; prints nothing.
# Reads of /proc and of the records are the shell's own (read, case, test): every process
# started costs a controller's one slow core some milliseconds.
# shellcheck disable=SC2034 # read by the scripts that follow this part
QELO_BASE=/root/qelo-installer
QELO_RUNS=$QELO_BASE/runs

# A run ID: letters, digits, "_" and "-", at most 64 of them.
qelo_valid_id() {
  case $1 in '' | *[!0-9A-Za-z_-]*) return 1 ;; esac
  [ "${#1}" -le 64 ]
}

qelo_number() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  [ "${#1}" -le 18 ]
}

# The first line of file $1 in qelo_line; fails when there is none.
qelo_read() {
  qelo_line=""
  [ -r "$1" ] || return 1
  IFS= read -r qelo_line < "$1" 2> /dev/null || [ -n "$qelo_line" ]
}

qelo_boot() {
  qelo_read /proc/sys/kernel/random/boot_id || qelo_line=""
  qelo_boot_id=$qelo_line
}

# The state and start time (in clock ticks since the boot) of process $1, from /proc/$1/stat,
# in qelo_state and qelo_started; its session in qelo_session. Fails when it is gone.
qelo_stat() {
  qelo_read "/proc/$1/stat" || return 1
  # The command's name stands in parentheses and may hold blanks: the fields follow its last one.
  set -f
  # shellcheck disable=SC2086 # split into fields on purpose
  set -- ${qelo_line##*) }
  set +f
  [ "$#" -ge 20 ] || return 1
  qelo_state=$1
  qelo_session=$4
  qelo_started=${20}
}

# This shell's own pid and start, as "PID START" in qelo_me. $$ names the first shell even in
# a subshell; /proc/self is whoever reads it.
qelo_self() {
  qelo_read /proc/self/stat || return 1
  qelo_me_pid=${qelo_line%% *}
  qelo_stat "$qelo_me_pid" || return 1
  qelo_me="$qelo_me_pid $qelo_started"
}

# Whether the process named "PID START" in file $1 lives: the same number and the same start
# (a number taken again by another process after this one ended starts later).
qelo_alive() {
  qelo_read "$1" || return 1
  # shellcheck disable=SC2086 # "PID START"
  set -- $qelo_line
  qelo_number "$1" && qelo_number "${2:-}" || return 1
  qelo_stat "$1" && [ "$qelo_state" != Z ] && [ "$qelo_started" = "$2" ]
}

# Whether a process lives in either session named "PID START" in files $1 and $2 (the
# supervisor's and its script's): processes they left behind (the script's, when the supervisor
# was killed; the log's writer, finishing) count, each started after its session's leader.
# Scanned only once both leaders are gone: a run seldom gets here.
qelo_sessions_live() {
  qelo_sid1="" qelo_sid2=""
  if qelo_read "$1"; then qelo_sid1=$qelo_line; fi
  if qelo_read "$2"; then qelo_sid2=$qelo_line; fi
  # shellcheck disable=SC2086 # "PID START"
  set -- $qelo_sid1 "" ""
  if ! qelo_number "$1" || ! qelo_number "$2"; then set -- "" ""; fi
  qelo_s1=$1 qelo_t1=$2
  # shellcheck disable=SC2086 # "PID START"
  set -- $qelo_sid2 "" ""
  if ! qelo_number "$1" || ! qelo_number "$2"; then set -- "" ""; fi
  qelo_s2=$1 qelo_t2=$2
  # A number that names a session is not given to a new process while a member of that session
  # lives: a process by that number, started at another moment than the leader, means the
  # session is over.
  if [ -n "$qelo_s1" ] && qelo_stat "$qelo_s1" && [ "$qelo_started" != "$qelo_t1" ]; then qelo_s1=""; fi
  if [ -n "$qelo_s2" ] && qelo_stat "$qelo_s2" && [ "$qelo_started" != "$qelo_t2" ]; then qelo_s2=""; fi
  [ -n "$qelo_s1$qelo_s2" ] || return 1
  for qelo_proc in /proc/[0-9]*; do
    qelo_stat "${qelo_proc#/proc/}" || continue
    [ "$qelo_state" != Z ] || continue
    if [ "$qelo_session" = "$qelo_s1" ] && [ "$qelo_started" -ge "$qelo_t1" ]; then return 0; fi
    if [ "$qelo_session" = "$qelo_s2" ] && [ "$qelo_started" -ge "$qelo_t2" ]; then return 0; fi
  done
  return 1
}

# The highest generation of the lock in qelo_top (0 when none) and its run in qelo_holder.
qelo_top() {
  qelo_top=0
  for qelo_file in "$QELO_BASE"/lock.*; do
    qelo_gen=${qelo_file##*/lock.}
    qelo_number "$qelo_gen" || continue
    [ "$qelo_gen" -gt "$qelo_top" ] && qelo_top=$qelo_gen
  done
  qelo_holder=""
  [ "$qelo_top" -gt 0 ] || return 0
  qelo_read "$QELO_BASE/lock.$qelo_top" && qelo_valid_id "$qelo_line" && qelo_holder=$qelo_line
  return 0
}

# Whether the run in folder $1 still goes on: no status yet, recorded in this boot, and its
# supervisor or a process of its script's session alive; before the supervisor has recorded
# itself, its starter alive. A run that another boot recorded is over, whatever its numbers
# name now.
qelo_run_live() {
  [ -d "$1" ] && [ ! -e "$1/status" ] || return 1
  qelo_boot
  qelo_read "$1/boot" && [ "$qelo_line" = "$qelo_boot_id" ] || return 1
  if [ ! -e "$1/pid" ]; then
    qelo_alive "$1/starter" && return 0
    # The supervisor records itself before it claims the run: a claim made here keeps it from
    # ever starting; a claim already there is its own, and its record stands by now.
    mkdir "$1/claimed" 2> /dev/null && return 1
    [ -e "$1/pid" ] || return 1
  fi
  qelo_alive "$1/pid" || qelo_alive "$1/session" || qelo_sessions_live "$1/pid" "$1/session"
}

# Writes file $1 whole, as one line $2: a reader sees the old file or the new one, never a part.
qelo_put() {
  printf '%s\n' "$2" > "$1.new" && mv -f "$1.new" "$1"
}

# The same, flushed to the disk before and after it takes its name, so that a power cut leaves
# the old file or the whole new one (the status of a run, its last word).
qelo_put_durable() {
  printf '%s\n' "$2" > "$1.new" || return 1
  qelo_sync "$1.new" && mv -f "$1.new" "$1" && qelo_sync "${1%/*}"
}

# Flushes run $1's records and its name in the runs' folder to the disk, in one sync: a power cut
# soon after a run started or ended must not leave its folder gone or its files empty, which a
# file system that writes late (ext4's few seconds) would.
qelo_sync_records() {
  qelo_records=$1
  set --
  for qelo_record in operation arguments started uptime seq boot holder ended message; do
    [ ! -e "$qelo_records/$qelo_record" ] || set -- "$@" "$qelo_records/$qelo_record"
  done
  sync "$@" "$qelo_records" "${qelo_records%/*}" 2> /dev/null || sync
}

# Flushes a file or a folder (the name it holds) to the disk; the whole file system where sync
# takes no names.
qelo_sync() {
  sync "$1" 2> /dev/null || sync
}

# A run's failure message or a name, fit for one line of an answer: control characters
# (a carriage return, a terminal's escape) become blanks.
qelo_one_line() {
  case $1 in
    *[[:cntrl:]]*) printf '%s' "$1" | tr '\000-\037\177' ' ' ;;
    *) printf '%s' "$1" ;;
  esac
}

# Records the run in folder $1 as over when no process of it is left and it has no status:
# interrupted when its script had started (the controller rebooted, its processes were killed),
# notstarted when it never did. Fails when the record cannot be written (the disk is full).
qelo_mark_over() {
  [ -d "$1" ] && [ ! -e "$1/status" ] || return 0
  ! qelo_run_live "$1" || return 0
  qelo_over=interrupted
  [ -e "$1/pid" ] || qelo_over=notstarted
  # A supervisor writes its status before it ends: gone now, it can no longer write one.
  [ ! -e "$1/status" ] || return 0
  qelo_put "$1/ended" "$(date +%s)" 2> /dev/null
  qelo_put_durable "$1/status" "$qelo_over" 2> /dev/null
}
