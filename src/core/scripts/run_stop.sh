# Stops a run that the person chose to stop (a script that hangs holds the controller). Run as
#   sh -c '<this text>' qelo-stop ID
# Every process of the run's script gets SIGTERM, then, those still there a few seconds later,
# SIGKILL; the run is recorded as stopped, which frees the controller for the next operation.
# One line answers on standard output, a line of its own:
#   QELO_STOP=stopped              the run was going on and is stopped now (exit 0)
#   QELO_STOP=over                 it had already ended (exit 0); the follower tells how
#   QELO_STOP=missing              no such run (exit 66)
#   QELO_STOP=refused bad id       (exit 64)
#   QELO_STOP=nospace              it is stopped, but the full disk kept its record (exit 73)
# shellcheck disable=SC2154 # the qelo_ variables are set by the run records' part in front

exec 3>&1 > /dev/null 2>&1
trap '' HUP

answer() {
  printf '\nQELO_STOP=%s\n' "$1" >&3
  exit "$2"
}

if [ "$#" -ne 1 ] || ! qelo_valid_id "$1"; then answer 'refused bad id' 64; fi
dir=$QELO_RUNS/$1
[ -d "$dir" ] || answer missing 66
if ! qelo_run_live "$dir"; then
  qelo_mark_over "$dir"
  answer over 0
fi

# Said before the first signal: the supervisor records the end of a stopped script as stopped.
: > "$dir/stopping"

nap() {
  sleep 0.1 2> /dev/null || sleep 1
}

# Signals every process of the script's session (the supervisor's where the script had not
# recorded its own); whether it found one.
signal_run() {
  record=$dir/session
  [ -e "$record" ] || record=$dir/pid
  qelo_read "$record" || return 1
  # shellcheck disable=SC2086 # "PID START"
  set -- $qelo_line
  qelo_number "$1" && qelo_number "${2:-}" || return 1
  sid=$1
  since=$2
  found=1
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    qelo_stat "$pid" || continue
    if [ "$qelo_session" = "$sid" ] && [ "$qelo_state" != Z ] && [ "$qelo_started" -ge "$since" ]; then
      kill "-$signal" "$pid" && found=0
    fi
  done
  return "$found"
}

round=0
signal=TERM
while signal_run; do
  round=$((round + 1))
  [ "$round" -lt 30 ] || signal=KILL
  [ "$round" -lt 60 ] || break
  nap
done

# A supervisor that lives writes the status as its script ends; one that is gone cannot.
round=0
while [ ! -e "$dir/status" ] && qelo_alive "$dir/pid" && [ "$round" -lt 100 ]; do
  round=$((round + 1))
  nap
done
if [ ! -e "$dir/status" ]; then
  qelo_put "$dir/ended" "$(date +%s)"
  qelo_put_durable "$dir/status" stopped || answer nospace 73
fi
answer stopped 0
