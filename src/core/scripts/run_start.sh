# Starts one operation's script on the controller so that it runs to its end by itself,
# whatever becomes of the connection that started it. Run as
#   sh -c '<this text>' qelo-start ID SIZE SHA256 OPERATION [ARGUMENT...]
# with the script on standard input: exactly SIZE bytes, then the end of file. One line answers
# on standard output, a line of its own after whatever root's start-up files printed (the
# answer begins with a line feed):
#   QELO_RUN=started ID                              the supervisor runs it (exit 0)
#   QELO_RUN=busy HOLDER_ID OPERATION STARTED        another run holds the controller (exit 75)
#   QELO_RUN=corrupt                                 the script came short or altered (exit 65)
#   QELO_RUN=refused bad id | bad arguments | exists (exit 64), no folder | no space (exit 73),
#                    no setsid | not started         (exit 69)
# Only a started run leaves a folder; nothing starts from a partial script. Besides the records
# every run has, its folder keeps "starter" (this shell's pid, which stands for the run until
# the supervisor has written its own) and "claimed" (made by the supervisor as it begins, or by
# a starter that gave up waiting for it, so that it never begins late).

# Silent until the outcome: a connection that broke kills a writer with SIGPIPE, and this must
# not die half-way with the lock taken. The answer goes to descriptor 3, the real output.
exec 3>&1 > /dev/null 2>&1
trap '' HUP
umask 077

answer() {
  printf '\nQELO_RUN=%s\n' "$1" >&3
  exit "$2"
}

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
sha=$(printf '%s' "$sha" | tr 'A-F' 'a-f')
dir=$QELO_RUNS/$id

if ! mkdir -p "$QELO_RUNS" || ! chmod 700 "$QELO_BASE" "$QELO_RUNS"; then answer 'refused no folder' 73; fi
if ! mkdir "$dir"; then
  if [ -e "$dir" ]; then answer 'refused exists' 64; fi
  answer 'refused no folder' 73
fi
# Who is receiving the script, so that no one takes this run for an abandoned one meanwhile.
qelo_note "$dir/starter" "$$"
qelo_note "$dir/boot" "$(qelo_boot)"

discard() {
  rm -rf "$dir"
  answer "$1" "$2"
}

# A write that fails (the disk is full) is told apart from a send that broke off.
head -c "$size" > "$dir/script" || discard 'refused no space' 73
received=$(stat -c %s "$dir/script") || received=-1
[ "$received" = "$size" ] || discard corrupt 65
set -- "$(sha256sum < "$dir/script")" "$@"
[ "${1%% *}" = "$sha" ] || discard corrupt 65
shift

command -v setsid > /dev/null || discard 'refused no setsid' 69

# Recorded before the lock is taken: whoever finds this run holding it can name it at once.
printf '%s\n' "$operation" > "$dir/operation"
if [ "$#" -gt 0 ]; then printf '%s\n' "$@" > "$dir/arguments"; else : > "$dir/arguments"; fi
qelo_note "$dir/started" "$(date +%s)"

nap() {
  sleep 0.1 2> /dev/null || sleep 1
}

# A lock left without its "run" file: made this instant by a starter about to name itself, or
# by one that died before it could (a reboot); after some seconds, surely the latter.
lock_fresh() {
  lock_made=$(stat -c %Y "$QELO_LOCK") || return 1
  lock_age=$(($(date +%s) - lock_made))
  [ "$lock_age" -ge 0 ] && [ "$lock_age" -lt 10 ]
}

lock_stale() {
  if [ -z "$1" ]; then
    ! lock_fresh
  else
    ! { qelo_valid_id "$1" && qelo_run_live "$QELO_RUNS/$1"; }
  fi
}

# Releases a lock whose holder $1 is over, marking that run interrupted. One starter at a time
# does it (the "takeover" folder), and only once it has seen the lock unchanged since judging
# it: two starters that both found the same stale lock never both take it.
take_over() {
  if mkdir "$QELO_BASE/takeover"; then
    if [ "$(cat "$QELO_LOCK/run")" = "$1" ] && lock_stale "$1"; then
      if [ -n "$1" ] && qelo_valid_id "$1"; then qelo_mark_interrupted "$QELO_RUNS/$1"; fi
      rm -rf "$QELO_LOCK"
    fi
    rmdir "$QELO_BASE/takeover"
  else
    # Left by a starter that died inside it: its work takes an instant.
    guard_made=$(stat -c %Y "$QELO_BASE/takeover") &&
      guard_age=$(($(date +%s) - guard_made)) &&
      { [ "$guard_age" -ge 10 ] || [ "$guard_age" -lt 0 ]; } &&
      rmdir "$QELO_BASE/takeover"
    nap
  fi
}

# Takes the lock, or leaves the holder's ID in `holder` when another run holds it.
take_lock() {
  attempt=0
  while [ "$attempt" -lt 150 ]; do
    attempt=$((attempt + 1))
    if mkdir "$QELO_LOCK"; then
      qelo_note "$QELO_LOCK/run" "$id" && return 0
      rm -rf "$QELO_LOCK"
      return 2
    fi
    holder=$(cat "$QELO_LOCK/run")
    if [ -n "$holder" ] && ! lock_stale "$holder"; then
      # A run that has written its status lets go of the lock the next instant.
      [ -e "$QELO_RUNS/$holder/status" ] || return 1
      nap
    elif [ -z "$holder" ] && lock_fresh; then
      nap
    else
      take_over "$holder"
    fi
  done
  return 1
}

release_lock() {
  if [ "$(cat "$QELO_LOCK/run")" = "$id" ]; then rm -rf "$QELO_LOCK"; fi
}

take_lock
case $? in
  0) ;;
  1)
    held=$QELO_RUNS/$holder
    busy="busy $holder $(head -n 1 "$held/operation") $(head -n 1 "$held/started")"
    discard "$busy" 75
    ;;
  *) discard 'refused no folder' 73 ;;
esac

# The supervisor: claims the run (the starter may have given up on it), records its pid, runs
# the script with both outputs into the log, then records the end, the first QELO_ERROR line
# and, last, the status; releases the lock when it still holds it and keeps the newest ten runs.
supervisor=$(
  cat << 'SUPERVISOR'
trap '' HUP
dir=$1
shift
mkdir "$dir/claimed" 2> /dev/null || exit 0
umask 077
# Room kept for the end of the record: a script that fills the disk (an archive of the gateway)
# must still let its status be written, or its run would never be seen to end.
head -c 262144 /dev/zero > "$dir/reserve" 2> /dev/null || true
printf '%s\n' "$$" > "$dir/pid"
# In a child of its own with its outputs, so that what this shell says of it ("Killed") stays
# out of the log.
if [ "$#" -eq 0 ]; then
  (exec sh -s) < "$dir/script" > "$dir/log" 2>&1
else
  (exec sh -s -- "$@") < "$dir/script" > "$dir/log" 2>&1
fi
code=$?
free=$(df -Pk "$dir" 2> /dev/null | awk 'NR == 2 { print $4 }')
rm -f "$dir/reserve"
date +%s > "$dir/ended.new" && mv -f "$dir/ended.new" "$dir/ended"
sed -n '/^QELO_ERROR=/{s/^QELO_ERROR=//;s/^[[:space:]]*//;s/[[:space:]]*$//;p;q;}' "$dir/log" > "$dir/message.new"
# A failure on a full disk may have lost its own words on the way into the log: say it here.
if [ "$code" -ne 0 ] && [ -n "$free" ] && [ "$free" -lt 64 ]; then
  printf '\nQELO installer: на диске контроллера (%s) не осталось места — вывод сценария мог оборваться.\n' \
    "${dir%%/qelo-installer/*}" >> "$dir/log"
  [ -s "$dir/message.new" ] ||
    printf '%s\n' 'На контроллере кончилось место на диске — операция остановилась. Освободи место и повтори.' \
      > "$dir/message.new"
fi
mv -f "$dir/message.new" "$dir/message"
printf '%s\n' "$code" > "$dir/status.new" && mv -f "$dir/status.new" "$dir/status"

runs=${dir%/*}
lock=${runs%/*}/lock
id=${dir##*/}
if [ "$(cat "$lock/run" 2> /dev/null)" = "$id" ]; then rm -rf "$lock"; fi

# Beyond the newest ten by their start (the same second: by ID), every finished run goes; a
# run without a status yet and the lock's holder stay.
holder=$(cat "$lock/run" 2> /dev/null)
for run in "$runs"/*; do
  [ -s "$run/started" ] && printf '%s %s\n' "$(head -n 1 "$run/started")" "${run##*/}"
done | awk '
  { started[NR] = $1 + 0; name[NR] = $2 }
  END {
    for (i = 1; i <= NR; i++) {
      newer = 0
      for (j = 1; j <= NR; j++)
        if (started[j] > started[i] || (started[j] == started[i] && name[j] > name[i])) newer++
      if (newer >= 10) print name[i]
    }
  }' | while IFS= read -r old; do
  case $old in '' | *[!0-9A-Za-z_-]*) continue ;; esac
  [ "$old" != "$holder" ] && [ -e "$runs/$old/status" ] && rm -rf "${runs:?}/$old"
done
SUPERVISOR
)

# A session and process group of its own, nothing of the connection's: no hang-up, no pipe.
setsid sh -c "$supervisor" qelo-run "$dir" "$@" < /dev/null > /dev/null 2>&1 3>&- &

# The supervisor writes its pid within milliseconds: looked for often at first.
glance() {
  sleep 0.01 2> /dev/null || sleep 1
}

waited=0
claimed=0
while [ ! -s "$dir/pid" ]; do
  if [ "$waited" -ge 1000 ]; then
    # Too long: either the supervisor has claimed the run and writes its pid this instant, or
    # it never will, and the claim made here keeps it from starting late.
    if [ "$claimed" = 0 ] && mkdir "$dir/claimed"; then
      release_lock
      discard 'refused not started' 69
    fi
    # Claimed by a supervisor that has not lived to write its pid: a run that started, whose
    # record the follower and the probe read as interrupted.
    [ "$claimed" = 0 ] || break
    claimed=1
    waited=0
  fi
  if [ "$waited" -lt 50 ]; then waited=$((waited + 1)); glance; else waited=$((waited + 10)); nap; fi
done
answer "started $id" 0
