# Starts one operation's script on the controller so that it runs to its end by itself,
# whatever becomes of the connection that started it. Run as
#   sh -c '<this text>' qelo-start ID SIZE SHA256 OPERATION [ARGUMENT...]
# with the script on standard input: exactly SIZE bytes, then the end of file. One line answers
# on standard output, a line of its own after whatever root's start-up files printed (the
# answer begins with a line feed), after "QELO_RUN=receiving" as it begins and
# "QELO_RUN=received" once the script is there whole, and "QELO_RUN_ALIVE" about every second
# while it waits for the supervisor (signs of life for a reader that takes silence for a broken
# link):
#   QELO_RUN=started ID                              the supervisor runs it (exit 0)
#   QELO_RUN=busy HOLDER_ID OPERATION STARTED        another run holds the controller (exit 75)
#   QELO_RUN=corrupt                                 the script came short or altered (exit 65)
#   QELO_RUN=refused bad id | bad arguments | exists (exit 64), no folder | no space (exit 73),
#                    no setsid | not started         (exit 69)
# Only a started run leaves a folder (and its generation of the lock); nothing starts from a
# partial script. The script runs as it would straight from the login: with the login's umask,
# folder and environment, read from its standard input by `sh -s` with the arguments after --.
# Where systemd runs the controller, the supervisor runs in a scope unit of its own, outside
# the login's session, which logind may end with every process in it at logout.

# shellcheck disable=SC2154 # the qelo_ variables are set by the run records' part in front

# Silent until the outcome: a connection that broke kills a writer with SIGPIPE, and this must
# not die half-way with the lock taken. The answer goes to descriptor 3, the real output.
exec 3>&1 > /dev/null 2>&1
trap '' HUP

say() {
  printf '\nQELO_RUN=%s\n' "$1" >&3
}

answer() {
  say "$1"
  exit "$2"
}

say receiving

# What the login gave, for the script; the records themselves stay root's alone.
login_umask=$(umask)
login_dir=$PWD
umask 077

if [ "$#" -lt 4 ]; then answer 'refused bad arguments' 64; fi
qelo_valid_id "$1" || answer 'refused bad id' 64
id=$1
size=$2
sha=$3
operation=$4
shift 4
case $size in '' | *[!0-9]* | 0?*) answer 'refused bad arguments' 64 ;; esac
case $sha in *[!0-9a-fA-F]*) answer 'refused bad arguments' 64 ;; esac
if [ "${#sha}" -ne 64 ] || [ "${#size}" -gt 15 ]; then answer 'refused bad arguments' 64; fi
case $operation in '' | *[!a-z]*) answer 'refused bad arguments' 64 ;; esac
case $login_umask in '' | *[!0-7]*) login_umask=022 ;; esac
sha=$(printf '%s' "$sha" | tr 'A-F' 'a-f')
dir=$QELO_RUNS/$id

if ! mkdir -p "$QELO_RUNS" || ! chmod 700 "$QELO_BASE" "$QELO_RUNS"; then answer 'refused no folder' 73; fi

# Room for the script and the run's records, asked before anything is written; the run's log
# is then bounded by what is free (an eighth of it, at most 128 MiB), so that a script that
# prints without end cannot fill the partition every other service of the controller writes to.
free_kib=$(df -Pk "$QELO_RUNS" | awk 'NR == 2 { print $4 }')
if qelo_number "$free_kib"; then
  [ "$free_kib" -ge $((size / 1024 + 1024)) ] || answer 'refused no space' 73
  log_cap=$((free_kib / 8))
  [ "$log_cap" -le 131072 ] || log_cap=131072
  [ "$log_cap" -ge 256 ] || log_cap=256
else
  log_cap=131072
fi

if ! mkdir "$dir"; then
  if [ -e "$dir" ]; then answer 'refused exists' 64; fi
  answer 'refused no folder' 73
fi

discard() {
  rm -rf "$dir"
  answer "$1" "$2"
}

# A write that fails (the disk filled meanwhile) says so, whatever it was.
written() {
  "$@" || discard 'refused no space' 73
}

# Who is receiving the script, so that no one takes this run for an abandoned one meanwhile.
qelo_self || discard 'refused no folder' 73
qelo_boot
written qelo_put "$dir/starter" "$qelo_me"
written qelo_put "$dir/boot" "$qelo_boot_id"

# A write that fails (the disk is full) is told apart from a send that broke off.
head -c "$size" > "$dir/script" || discard 'refused no space' 73
received=$(stat -c %s "$dir/script") || received=-1
[ "$received" = "$size" ] || discard corrupt 65
set -- "$(sha256sum < "$dir/script")" "$@"
[ "${1%% *}" = "$sha" ] || discard corrupt 65
shift
say received

command -v setsid > /dev/null || discard 'refused no setsid' 69

# Recorded before the lock is taken: whoever finds this run holding it can name it at once.
written qelo_put "$dir/operation" "$operation"
if [ "$#" -gt 0 ]; then
  printf '%s\n' "$@" > "$dir/arguments" || discard 'refused no space' 73
else
  : > "$dir/arguments" || discard 'refused no space' 73
fi
written qelo_put "$dir/started" "$(date +%s)"
# Seconds since the boot, which only grow: how long a run has gone on, whatever the clock does.
qelo_read /proc/uptime || qelo_line=0
written qelo_put "$dir/uptime" "${qelo_line%%[. ]*}"
: > "$dir/log" || discard 'refused no space' 73
written qelo_put "$dir/holder" "$id"

nap() {
  sleep 0.1 2> /dev/null || sleep 1
}

# A controller last used by an earlier version of the application may still run an operation
# under that version's lock, a folder naming its run: it holds the controller while that run's
# process lives.
old_lock_held() {
  [ -d "$QELO_BASE/lock" ] || return 1
  qelo_read "$QELO_BASE/lock/run" && qelo_valid_id "$qelo_line" || qelo_line=""
  old=$qelo_line
  if [ -n "$old" ] && [ ! -e "$QELO_RUNS/$old/status" ] && qelo_read "$QELO_RUNS/$old/pid" &&
    qelo_number "$qelo_line" && [ -d "/proc/$qelo_line" ]; then
    holder=$old
    return 0
  fi
  rm -rf "$QELO_BASE/lock" "$QELO_BASE/takeover"
  return 1
}

# Takes the next generation of the lock, or leaves the holder's ID in `holder` when another
# run holds it. A holder that is over without a status is recorded so first.
take_lock() {
  ! old_lock_held || return 1
  attempt=0
  while [ "$attempt" -lt 100 ]; do
    attempt=$((attempt + 1))
    qelo_top
    holder=$qelo_holder
    if [ -n "$holder" ]; then
      if qelo_run_live "$QELO_RUNS/$holder"; then return 1; fi
      qelo_mark_over "$QELO_RUNS/$holder"
    fi
    seq=$((qelo_top + 1))
    if ln "$dir/holder" "$QELO_BASE/lock.$seq" 2> /dev/null; then return 0; fi
    # Another starter took that generation first: judge its run next.
    [ -e "$QELO_BASE/lock.$seq" ] || return 2
  done
  return 1
}

take_lock
case $? in
  0) ;;
  1)
    qelo_read "$QELO_RUNS/$holder/operation" && held_operation=$qelo_line || held_operation=""
    qelo_read "$QELO_RUNS/$holder/started" && held_started=$qelo_line || held_started=""
    discard "busy $holder $held_operation $held_started" 75
    ;;
  *) discard 'refused no space' 73 ;;
esac

# A run that does not start gives its generation back: the one before names the last run again.
let_go() {
  rm -f "$QELO_BASE/lock.$seq"
  discard "$@"
}
qelo_put "$dir/seq" "$seq" || let_go 'refused no space' 73
qelo_sync_records "$dir"

# The supervisor's text, the run records' part in front of it, is put in place of the line
# below by the application when it sends this script (see run_supervise.sh).
supervisor=$(
  cat << 'SUPERVISOR'
QELO_RUN_SUPERVISOR
SUPERVISOR
)

# In a session and process group of its own, nothing of the connection's: no hang-up, no pipe.
# Under systemd also out of the login's session scope, which logind may end with every process
# in it at logout. Started in the foreground by a second setsid, which forks once it leads a
# session of its own: a command started with & would ignore SIGINT and SIGQUIT, and so would
# the script and every daemon its installer starts.
trap - HUP
scope=""
if [ -d /run/systemd/system ] && command -v systemd-run > /dev/null &&
  systemd-run --scope --quiet --collect true; then
  scope="systemd-run --scope --quiet --collect --unit=qelo-run-$id"
fi
# shellcheck disable=SC2086 # a command and its options, or nothing
setsid setsid $scope sh -c "$supervisor" qelo-run "$dir" "$login_umask" "$login_dir" "$log_cap" "$@" \
  < /dev/null > /dev/null 2>&1 3>&-

# The supervisor records itself and claims the run within milliseconds (seconds on a slow
# controller under systemd): looked for often at first. Counted in rounds, not by the clock;
# the longest wait is about a minute, after which a claim made here keeps it from ever
# beginning late.
glance() {
  sleep 0.02 2> /dev/null || sleep 1
}
rounds=0
while [ ! -e "$dir/claimed" ]; do
  rounds=$((rounds + 1))
  # A supervisor that could not record itself (the disk filled since the look above) ends at
  # once; a full disk is said as such, not after a minute.
  if [ "$rounds" = 100 ] && [ ! -e "$dir/pid" ]; then
    free_kib=$(df -Pk "$QELO_RUNS" | awk 'NR == 2 { print $4 }')
    if qelo_number "$free_kib" && [ "$free_kib" -lt 64 ] && mkdir "$dir/claimed"; then
      let_go 'refused no space' 73
    fi
  fi
  if [ "$rounds" -gt 650 ]; then
    if mkdir "$dir/claimed"; then
      let_go 'refused not started' 69
    fi
    # Claimed by no one who recorded itself: no room even for the claim.
    [ -e "$dir/pid" ] || let_go 'refused no space' 73
    break
  fi
  if [ "$rounds" -le 50 ]; then
    glance
  else
    nap
    [ $((rounds % 10)) != 0 ] || printf 'QELO_RUN_ALIVE\n' >&3
  fi
done
answer "started $id" 0
