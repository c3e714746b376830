# Follows one run's log. Run as
#   sh -c '<this text>' qelo-follow ID OFFSET [poll]
# Prints the log's bytes from byte OFFSET on to standard output, exactly as they were written
# (none lost, none twice), while they are written, until the run has ended and every byte is
# out; then, on standard error, "QELO_RUN_MESSAGE=<message>" (when its script printed one),
# "QELO_RUN_NOSPACE" (when the controller's disk was full as it ended) and last
# "QELO_RUN_STATUS=<status>": the script's exit status, interrupted (the controller rebooted or
# the run's processes were killed), notstarted, stopped (by the user) or unknown (a record a
# power cut left unreadable); exit 0. The log's bytes follow a line "QELO_FOLLOW=OFFSET" of
# their own; "QELO_RUN_ALIVE" comes on standard error every thirty seconds (every two while the
# log is read in rounds). "QELO_RUN=again" on standard error (exit 0) asks to be started again
# from the bytes taken so far, with "poll": the run's supervisor is gone while processes of its
# script live on. An unknown run: "QELO_RUN_STATUS=missing", exit 66; a bad ID or offset:
# "QELO_RUN=refused ...", exit 64.
# The same serves following a run live, resuming after a broken connection and fetching the
# whole log of a finished run.
# shellcheck disable=SC2154 # the qelo_ variables are set by the run records' part in front

# Nothing but the log on standard output and the control lines on standard error: the tools'
# complaints (a file pruned meanwhile) go nowhere.
exec 3>&2 2> /dev/null
trap '' HUP

end_with() {
  printf '%s\n' "$1" >&3
  exit "$2"
}

case $# in 2 | 3) ;; *) end_with 'QELO_RUN=refused bad arguments' 64 ;; esac
qelo_valid_id "$1" || end_with 'QELO_RUN=refused bad id' 64
case $2 in '' | *[!0-9]* | 0?*) end_with 'QELO_RUN=refused bad offset' 64 ;; esac
[ "${#2}" -le 15 ] || end_with 'QELO_RUN=refused bad offset' 64
dir=$QELO_RUNS/$1
printed=$2
mode=${3:-follow}
case $mode in follow | poll) ;; *) end_with 'QELO_RUN=refused bad mode' 64 ;; esac

# The log starts after this line: whatever the login printed before it (a greeting of root's
# shell start-up files) is no part of it.
printf '\nQELO_FOLLOW=%s\n' "$printed" || exit 1
[ -d "$dir" ] || end_with 'QELO_RUN_STATUS=missing' 66

# A run someone follows is kept when older runs are pruned.
if qelo_self; then
  mark=$dir/following.$qelo_me_pid
  qelo_put "$mark" "$qelo_me" || mark=""
  [ -z "$mark" ] || trap 'rm -f "$mark"' EXIT
else
  mark=""
fi

# The run's last word, from its record.
finish() {
  qelo_read "$dir/status" || qelo_line=""
  case $qelo_line in
    interrupted | notstarted | stopped) ;;
    *[!0-9]* | '' | ????*) qelo_line=unknown ;;
  esac
  status=$qelo_line
  if qelo_read "$dir/message" && [ -n "$qelo_line" ]; then
    printf 'QELO_RUN_MESSAGE=%s\n' "$(qelo_one_line "$qelo_line")" >&3
  fi
  [ ! -e "$dir/nospace" ] || printf 'QELO_RUN_NOSPACE\n' >&3
  end_with "QELO_RUN_STATUS=$status" 0
}

# While the supervisor lives: tail follows the log by itself (GNU tail, which watches the file
# and, once the supervisor is gone, prints the rest and ends), and this shell only says every
# thirty seconds that it lives. A controller pays nothing per byte and one short process per
# sign of life; a broken link the PC notices by itself (its kernel's probes go unanswered). Tail
# looks whether the supervisor lives, and whether its reader is still there, twice a second
# while the log is quiet (system calls, no process): the run's end reaches the PC within half a
# second of it (twenty looks a second took over 1 % of an emulated slow core's time).
if [ "$mode" = follow ] && [ ! -e "$dir/status" ] && qelo_alive "$dir/pid" &&
  tail --version > /dev/null 2>&1 && qelo_read "$dir/pid"; then
  # shellcheck disable=SC2086 # "PID START"
  set -- $qelo_line
  tail -c +"$((printed + 1))" --pid="$1" -s 0.5 -f "$dir/log" &
  tail_pid=$!
  (
    trap '' PIPE
    # A reader gone (the connection broke) ends the tail too. So does a status that stands
    # while the tail still waits for the supervisor (its number taken by another process): the
    # reader then starts again.
    over=0
    # The pause holds no descriptor of the connection: it must not keep the channel open.
    while sleep 30 > /dev/null 3>&-; do
      printf 'QELO_RUN_ALIVE\n' >&3 || break
      if [ -e "$dir/status" ]; then over=$((over + 1)); fi
      [ "$over" -lt 2 ] || break
    done
    kill "$tail_pid"
  ) &
  beat_pid=$!
  wait "$tail_pid"
  tail_code=$?
  kill "$beat_pid"
  # Whole only when the tail ended by itself with the supervisor's status written.
  if [ "$tail_code" = 0 ] && [ -e "$dir/status" ]; then finish; fi
  end_with 'QELO_RUN=again' 0
fi

# Otherwise the log is read in rounds: often while output comes, every two seconds while the
# run is quiet; where sleep takes whole seconds only, once a second. A round reads only when the
# log changed since the last read (its time against a stamp left then, both the shell's own
# tests), and then with one dd: a quiet round costs the pause alone. The stamp is trusted only
# while it does not lie ahead of the clock (set back meanwhile), and never for the last read.
seen=""
now=""
if [ -n "$mark" ]; then
  seen=$dir/seen.$qelo_me_pid
  now=$dir/now.$qelo_me_pid
  trap 'rm -f "$mark" "$seen" "$now"' EXIT
fi
# dash's and busybox's test know -nt; a shell whose test does not fails it and reads by size.
# shellcheck disable=SC3013
changed() {
  [ -n "$seen" ] && [ -e "$seen" ] || return 0
  ! [ "$seen" -nt "$dir/log" ]
}
if sleep 0.01; then fine=1; else fine=0; fi
quiet=0 # rounds without new output
slept=0 # hundredths of a second slept since the last sign of life
while :; do
  [ -d "$dir" ] || end_with 'QELO_RUN_STATUS=missing' 66
  # The status first: every byte written before it is in the size read after it.
  if [ -e "$dir/status" ]; then over=1; else over=0; fi
  size=$printed
  if [ "$over" = 1 ] || changed; then
    [ -z "$seen" ] || : > "$seen" || seen=""
    size=$(stat -c %s "$dir/log") || size=0
  fi
  if [ "$size" -gt "$printed" ]; then
    # A reader that has gone (the connection broke) ends this follower.
    dd if="$dir/log" bs=65536 iflag=skip_bytes,count_bytes skip="$printed" count="$((size - printed))" \
      status=none || exit 1
    printed=$size
    quiet=0
  else
    quiet=$((quiet + 1))
  fi
  [ "$over" = 0 ] || finish
  if [ "$fine" = 0 ] || [ "$slept" -ge 200 ]; then
    slept=0
    printf 'QELO_RUN_ALIVE\n' >&3 || exit 1
    # A run with no process left will never write its status: recorded here, or said as the
    # full disk that keeps it from being recorded.
    if ! qelo_mark_over "$dir"; then
      printf 'QELO_RUN_NOSPACE\n' >&3
      end_with 'QELO_RUN_STATUS=interrupted' 0
    fi
    [ ! -e "$dir/status" ] || continue
    # A clock set back leaves the stamp ahead of every new write: the next round reads by size.
    # shellcheck disable=SC3013
    if [ -n "$seen" ] && : > "$now" && [ "$seen" -nt "$now" ]; then rm -f "$seen"; fi
  fi
  if [ "$fine" = 0 ]; then
    sleep 1
  else
    # In hundredths of a second, by how long the run has been quiet.
    case $quiet in 0) pause=50 ;; 1) pause=100 ;; *) pause=200 ;; esac
    sleep "$((pause / 100)).$((pause / 10 % 10))$((pause % 10))"
    slept=$((slept + pause))
  fi
done
