# Follows one run's log. Run as
#   sh -c '<this text>' qelo-follow ID OFFSET
# Prints the log's bytes from byte OFFSET on to standard output, exactly as they were written
# (none lost, none twice), while they are written, until the run has ended and every byte is
# out; then "QELO_RUN_MESSAGE=<message>" (when its script printed one) and
# "QELO_RUN_STATUS=<status>" on standard error and exit 0. The log's bytes follow a line
# "QELO_FOLLOW=OFFSET" of their own; while the run is quiet, "QELO_RUN_ALIVE" comes on standard
# error about once a second. A run whose supervisor is
# gone without a status is recorded as interrupted here and ends the same way. An unknown run:
# "QELO_RUN_STATUS=missing", exit 66; a bad ID or offset: "QELO_RUN=refused ...", exit 64.
# The same serves following a run live, resuming after a broken connection and fetching the
# whole log of a finished run.

# Nothing but the log on standard output and the one line on standard error: the tools'
# complaints (a file pruned meanwhile) go nowhere.
exec 3>&2 2> /dev/null
trap '' HUP

end_with() {
  printf '%s\n' "$1" >&3
  exit "$2"
}

[ "$#" -eq 2 ] || end_with 'QELO_RUN=refused bad arguments' 64
qelo_valid_id "$1" || end_with 'QELO_RUN=refused bad id' 64
case $2 in '' | *[!0-9]* | 0?*) end_with 'QELO_RUN=refused bad offset' 64 ;; esac
[ "${#2}" -le 15 ] || end_with 'QELO_RUN=refused bad offset' 64
dir=$QELO_RUNS/$1
printed=$2

# Looked at often while output comes, less and less often while the run is quiet (a few times a
# second at most); where sleep takes whole seconds only, once a second.
if sleep 0.01; then fine=1; else fine=0; fi

# The log starts after this line: whatever the login printed before it (a greeting of root's
# shell start-up files) is no part of it.
printf '\nQELO_FOLLOW=%s\n' "$printed" || exit 1

quiet=0 # rounds without new output
slept=0 # hundredths of a second slept since the last sign of life
while :; do
  [ -d "$dir" ] || end_with 'QELO_RUN_STATUS=missing' 66
  # The status first: every byte written before it is in the size read after it.
  if [ -e "$dir/status" ]; then over=1; else over=0; fi
  size=$(stat -c %s "$dir/log") || size=0
  if [ "$size" -gt "$printed" ]; then
    # A reader that has gone (the connection broke) ends this follower.
    tail -c +"$((printed + 1))" "$dir/log" | head -c "$((size - printed))" || exit 1
    printed=$size
    quiet=0
  else
    quiet=$((quiet + 1))
  fi
  [ "$over" = 0 ] || break
  # About once a second of quiet: a sign of life for the reader, which takes a connection that
  # stays silent for dead (a follower whose reader has gone ends here, by SIGPIPE), and a look
  # at whether the supervisor is gone without a status: it will never write one then.
  if [ "$fine" = 0 ] || [ "$slept" -ge 100 ]; then
    slept=0
    if [ "$quiet" -gt 0 ]; then
      printf 'QELO_RUN_ALIVE\n' >&3 || exit 1
    fi
    qelo_mark_interrupted "$dir"
    [ ! -e "$dir/status" ] || continue
  fi
  if [ "$fine" = 0 ]; then
    sleep 1
  else
    # In hundredths of a second, by how long the run has been quiet.
    case $quiet in 0 | 1) pause=2 ;; 2) pause=5 ;; 3) pause=10 ;; *) pause=20 ;; esac
    sleep "$((pause / 100)).$((pause / 10 % 10))$((pause % 10))"
    slept=$((slept + pause))
  fi
done
# The failure message its script printed, when it printed one (the file is empty otherwise).
if [ -s "$dir/message" ]; then
  printf 'QELO_RUN_MESSAGE=%s\n' "$(head -n 1 "$dir/message")" >&3
fi
end_with "QELO_RUN_STATUS=$(head -n 1 "$dir/status")" 0
