# The supervisor of one run, started by the starter (run_start.sh) in a session of its own as
#   sh -c '<the run records' part and this text>' qelo-run DIR UMASK FOLDER LOG_CAP_KIB [ARGUMENT...]
# It records itself, claims the run (the starter or a judge may have given up on it), runs the
# script in a session of its own with both outputs through the log's bound into the log, then
# records the end, the first QELO_ERROR line and, last and durably, the status; then keeps the
# newest runs. It holds the controller until its status is written: a status frees the lock.
# shellcheck disable=SC2154 # the qelo_ variables are set by the run records' part in front
dir=$1
login_umask=$2
login_dir=$3
log_cap=$4
shift 4
umask 077
qelo_self || exit 0
qelo_put "$dir/pid" "$qelo_me" || exit 0
mkdir "$dir/claimed" 2> /dev/null || exit 0
# Started: only the newest generation of the lock names a holder from now on.
qelo_read "$dir/seq" && seq=$qelo_line || seq=0
for file in "${dir%/runs/*}"/lock.*; do
  gen=${file##*/lock.}
  if qelo_number "$gen" && [ "$gen" -lt "$seq" ]; then rm -f "$file"; fi
done
# Room kept for the end of the record: a script that fills the disk (an archive of the gateway)
# must still let its status be written.
head -c 262144 /dev/zero > "$dir/reserve" 2> /dev/null || true

# The log keeps its first five eighths of the bound as they come, then the newest output in
# chunks of an eighth, three at a time; at the end the two newest follow a line that says what
# was left out between. Each part is taken by a tool that reads exactly the bytes it counts from
# the pipe and writes each piece as it comes, so that a follower sees a line as soon as it is
# printed and no output is lost between one part and the next: GNU head with its output
# unbuffered (stdbuf); where head is busybox's (which reads ahead of its count), busybox's dd
# (GNU dd stops at its count of reads, however short the pipe gave them). Without either, the
# log keeps everything.
if head --version > /dev/null 2>&1 && stdbuf -o0 true 2> /dev/null; then
  take() { stdbuf -o0 head -c "$1"; }
elif ! dd --version > /dev/null 2>&1; then
  take() { dd bs=65536 iflag=count_bytes count="$1" status=none; }
else
  take() { cat; }
fi
keep_log() {
  first=$((log_cap * 1024 * 5 / 8))
  chunk=$((log_cap * 1024 / 8))
  take "$first" >> "$dir/log"
  n=0
  while take "$chunk" > "$dir/rest.$((n % 3))" && [ -s "$dir/rest.$((n % 3))" ]; do
    if [ "$n" = 0 ]; then
      printf '\n[QELO: вывод операции длиннее %s КиБ; контроллер хранит его начало и конец, конец будет добавлен сюда, когда операция закончится]\n' \
        "$((first / 1024))" >> "$dir/log"
    fi
    n=$((n + 1))
  done
  if [ "$n" -gt 0 ]; then
    if [ "$n" -gt 2 ]; then
      printf '\n[QELO: здесь пропущено %s байт вывода]\n' "$(((n - 2) * chunk))" >> "$dir/log"
      cat "$dir/rest.$(((n - 2) % 3))" >> "$dir/log"
    elif [ "$n" = 2 ]; then
      cat "$dir/rest.0" >> "$dir/log"
    fi
    cat "$dir/rest.$(((n - 1) % 3))" >> "$dir/log"
  fi
  rm -f "$dir/rest.0" "$dir/rest.1" "$dir/rest.2"
}

# The script in a session of its own: whoever judges the run or stops it finds every process of
# it by that session, also one the supervisor left behind (killed by the OOM killer, say).
# Its status comes out on descriptor 3; what the shell says of a killed script stays out of the log.
code=$(
  {
    {
      (
        qelo_self && qelo_put "$dir/session" "$qelo_me"
        umask "$login_umask"
        cd "$login_dir" 2> /dev/null || cd / || exit 125
        exec setsid sh -s -- "$@"
      ) < "$dir/script" 2>&1 3>&-
      printf '%s\n' "$?" >&3
    } | keep_log > /dev/null 2>&1
  } 3>&1
)
case $code in '' | *[!0-9]*) code=125 ;; esac
# A failure on a full disk may have lost its own words on the way into the log: its end says so.
# Looked at before the reserve gives its room back.
free=$(df -Pk "$dir" 2> /dev/null | awk 'NR == 2 { print $4 }')
rm -f "$dir/reserve"
if [ "$code" -ne 0 ] && qelo_number "$free" && [ "$free" -lt 64 ]; then
  : > "$dir/nospace"
fi
qelo_put "$dir/ended" "$(date +%s)"
# The first QELO_ERROR line, its blanks at both ends taken off. GNU grep finds it in a log of
# many megabytes in a few milliseconds; sed, which reads it line by line, takes a good part of a
# second, and the run's end waits for it.
if grep --version > /dev/null 2>&1; then
  message=$(grep -m 1 -a '^QELO_ERROR=' "$dir/log")
else
  message=$(sed -n '/^QELO_ERROR=/{p;q;}' "$dir/log")
fi
message=${message#QELO_ERROR=}
message=${message#"${message%%[![:space:]]*}"}
message=${message%"${message##*[![:space:]]}"}
if [ -n "$message" ]; then
  qelo_put "$dir/message" "$(qelo_one_line "$message")"
else
  : > "$dir/message"
fi
status=$code
[ ! -e "$dir/stopping" ] || status=stopped
qelo_sync_records "$dir"
qelo_put_durable "$dir/status" "$status" || {
  # Whatever stands in the way now, the status is the run's last word.
  rm -f "$dir/message" "$dir/ended" "$dir/status.new"
  qelo_put_durable "$dir/status" "$status"
}

# Beyond the newest ten by their generation, and beyond a share of the disk for the records,
# the oldest finished runs go; the lock's holder, the run just ended and a run someone follows
# stay.
runs=${dir%/*}
qelo_top
for run in "$runs"/*; do
  qelo_read "$run/seq" && qelo_number "$qelo_line" || qelo_line=0
  printf '%s %s\n' "$qelo_line" "${run##*/}"
done | sort -n -r | {
  kept=0
  budget=$(df -Pk "$runs" 2> /dev/null | awk 'NR == 2 { print int($2 / 8) }')
  qelo_number "$budget" || budget=262144
  [ "$budget" -le 262144 ] || budget=262144
  used=0
  while read -r gen old; do
    qelo_valid_id "$old" || continue
    size=$(du -sk "$runs/$old" 2> /dev/null)
    size=${size%%[!0-9]*}
    qelo_number "$size" || size=0
    keep=0
    if [ "$old" = "$qelo_holder" ] || [ "$old" = "${dir##*/}" ] || [ ! -e "$runs/$old/status" ]; then
      keep=1
    else
      for mark in "$runs/$old"/following.*; do
        if qelo_alive "$mark"; then keep=1; fi
      done
      if [ "$keep" = 0 ] && [ "$kept" -lt 10 ] && [ $((used + size)) -le "$budget" ]; then keep=1; fi
    fi
    if [ "$keep" = 1 ]; then
      kept=$((kept + 1))
      used=$((used + size))
    else
      rm -rf "${runs:?}/$old"
    fi
  done
}
