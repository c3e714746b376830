# shellcheck disable=SC2154 # the qelo_ variables are set by the run records' part in front
set -u
# Root's start-up files may already have printed something without a final line feed (a
# greeting, a terminal title): the marker begins a line of its own all the same.
printf '\nQELO_PROBE=1\n'

# One "key=value" line. printf, not echo: some shells' echo reads backslashes in the value. A
# value is one line whatever it holds: a control character (a carriage return in a file name
# or in a run's message) could otherwise pass for the end of a line and forge the next fact.
fact() {
  case $2 in
    *[[:cntrl:]]*) printf '%s=%s\n' "$1" "$(qelo_one_line "$2")" ;;
    *) printf '%s=%s\n' "$1" "$2" ;;
  esac
}

# Facts are read by the shell itself wherever it can (read, case, parameter expansion): every
# process started costs a controller's one slow core some milliseconds, and the probe runs at
# every check. The tools left are those whose answer only they have: systemctl, curl, pgrep
# (when no unit names SprutHub), df and ip; ls, find and stat where there are backups.

# Text $1 without its double quotes and carriage returns, in qelo_value.
without_quotes() {
  case $1 in
    # Seldom: a file with Windows line ends.
    *[[:cntrl:]]*)
      qelo_value=$(printf '%s' "$1" | tr -d '"\r')
      return 0
      ;;
  esac
  qelo_value=""
  rest=$1
  while :; do
    case $rest in
      *'"'*)
        qelo_value=$qelo_value${rest%%'"'*}
        rest=${rest#*'"'}
        ;;
      *)
        qelo_value=$qelo_value$rest
        return 0
        ;;
    esac
  done
}

# The rest of the first line of file $1 that begins with "$2=", without double quotes and
# carriage returns, in qelo_value; empty when the file cannot be read or holds no such line.
value_from_file() {
  qelo_value=""
  [ -r "$1" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      "$2="*)
        without_quotes "${line#"$2="}"
        return 0
        ;;
    esac
    line=""
  done < "$1" 2>/dev/null
  return 0
}

# The string member $2 of the JSON text in line $1 (`"$2" : "VALUE"`, blanks allowed around the
# colon), its last such occurrence on the line, in qelo_value; fails when there is none.
json_member() {
  before=$1
  while :; do
    case $before in *"\"$2\""*) ;; *) return 1 ;; esac
    before=${before%"\"$2\""*}
    after=${1#"$before\"$2\""}
    after=${after#"${after%%[![:space:]]*}"}
    case $after in :*) after=${after#:} ;; *) continue ;; esac
    after=${after#"${after%%[![:space:]]*}"}
    case $after in \"*\"*) ;; *) continue ;; esac
    after=${after#\"}
    qelo_value=${after%%\"*}
    return 0
  done
}

# Of each line of text $1 that holds the string member $2, that member's value, the values
# joined by line feeds, in qelo_values (a line holding none adds nothing).
json_members() {
  qelo_values=""
  rest=$1
  while [ -n "$rest" ]; do
    line=${rest%%"$nl"*}
    case $rest in *"$nl"*) rest=${rest#*"$nl"} ;; *) rest="" ;; esac
    if json_member "$line" "$2"; then
      qelo_values=$qelo_values${qelo_values:+$nl}$qelo_value
    fi
  done
}

nl='
'

# The archives of the backup folder, newest first, one path a line, each read whole: a copy
# made by hand may hold blanks ("... (1).tgz"). ls alone sorts by time on busybox too (find has
# no -printf there); a line that names no file (a piece of a name holding a line feed) is
# passed over. In qelo_archives, each path followed by a line feed.
newest_archives() {
  qelo_archives=""
  # shellcheck disable=SC2012
  listed=$(ls -t /root/qelo-backups/*.tgz 2>/dev/null)
  while [ -n "$listed" ]; do
    f=${listed%%"$nl"*}
    case $listed in *"$nl"*) listed=${listed#*"$nl"} ;; *) listed="" ;; esac
    if [ -f "$f" ]; then qelo_archives=$qelo_archives$f$nl; fi
  done
}

# The backup lines of the archives in $@: name, time and size, each 0 when it cannot be read.
# One stat for all of them; its answer is matched to each archive by name, so that one that
# went meanwhile reads 0 without shifting the others.
backup_items() {
  [ "$#" -gt 0 ] || return 0
  stated=$(stat -c '%Y %s %n' -- "$@" 2>/dev/null)
  for f in "$@"; do
    mtime=0 size=0
    line=${stated%%"$nl"*}
    case $line in
      *" $f")
        fields=${line%" $f"}
        mtime=${fields%% *}
        size=${fields#* }
        case $stated in *"$nl"*) stated=${stated#*"$nl"} ;; *) stated="" ;; esac
        ;;
    esac
    name=${f##*/}
    case $name in *[[:cntrl:]]*) name=$(qelo_one_line "$name") ;; esac
    printf 'backup_item=%s|%s|%s\n' "$name" "$mtime" "$size"
  done
}

# The host's name as hostname(1) prints it: the kernel's.
if ! qelo_read /proc/sys/kernel/hostname; then
  qelo_line=$(hostname 2>/dev/null || true)
fi
HOST_NAME=$qelo_line

value_from_file /etc/wb-release VERSION
[ -n "$qelo_value" ] || value_from_file /etc/os-release VERSION_ID
WB_VERSION=$qelo_value

value_from_file /etc/wb-release PRODUCT
[ -n "$qelo_value" ] || value_from_file /etc/os-release PRETTY_NAME
WB_MODEL=$qelo_value

# The part after the last hyphen, when it is ASCII letters and digits only.
SERIAL=""
case $HOST_NAME in
  *-*)
    SERIAL=${HOST_NAME##*-}
    case $SERIAL in '' | *[!A-Za-z0-9]*) SERIAL="" ;; esac
    ;;
esac
[ -n "$SERIAL" ] || SERIAL="Не определён"

IS_WB=0
if [ -r /etc/wb-release ]; then
  IS_WB=1
else
  case "$WB_MODEL $HOST_NAME" in *[Ww][Ii][Rr][Ee][Nn][Bb][Oo][Aa][Rr][Dd]*) IS_WB=1 ;; esac
fi

GATEWAY_INSTALLED=0
if [ -d /opt/qelo-gateway ] || [ -e /etc/systemd/system/qelo-gateway.service ]; then
  GATEWAY_INSTALLED=1
fi

# One look at systemd's units answers three questions: a service is active (as
# `systemctl is-active` takes it: active or reloading) when its unit is listed so, since an
# active unit is always loaded; SprutHub is there when any unit names it.
UNITS="$(systemctl list-units --all --plain --no-legend --no-pager 2>/dev/null || true)"
GATEWAY_ACTIVE=0
MQTT_ACTIVE=0
rest=$UNITS
while [ -n "$rest" ]; do
  line=${rest%%"$nl"*}
  case $rest in *"$nl"*) rest=${rest#*"$nl"} ;; *) rest="" ;; esac
  set -f
  # shellcheck disable=SC2086 # the columns: unit, load, active, sub, description
  set -- $line
  set +f
  [ "${1:-}" != "●" ] || shift
  [ "$#" -ge 3 ] || continue
  case $3 in active | reloading | refreshing) ;; *) continue ;; esac
  case $1 in
    qelo-gateway.service) GATEWAY_ACTIVE=1 ;;
    mosquitto.service) MQTT_ACTIVE=1 ;;
  esac
done

GATEWAY_VERSION="Не установлена"
if [ -r /opt/qelo-gateway/VERSION ]; then
  GATEWAY_VERSION=""
  while IFS= read -r line || [ -n "$line" ]; do
    if json_member "$line" version; then
      GATEWAY_VERSION=$qelo_value
      break
    fi
    line=""
  done < /opt/qelo-gateway/VERSION 2>/dev/null
fi
[ -n "$GATEWAY_VERSION" ] || GATEWAY_VERSION="Не определена"

GATEWAY_HEALTHY=0
GATEWAY_REVISION=""
HEALTH="$(curl -s --max-time 4 http://127.0.0.1:8088/api/health 2>/dev/null || true)"
if [ -n "$HEALTH" ]; then
  case "$HEALTH" in
    *'"ok": true'*|*'"ok":true'*) GATEWAY_HEALTHY=1 ;;
  esac
  json_members "$HEALTH" revision
  GATEWAY_REVISION=$qelo_values
fi

SPRUT_FOUND=0
case $UNITS in
  *[Ss][Pp][Rr][Uu][Tt]*) SPRUT_FOUND=1 ;;
  *) if pgrep -f '[Ss]prut[Hh]ub' >/dev/null 2>&1; then SPRUT_FOUND=1; fi ;;
esac

BACKUP_COUNT=0
BACKUP_LATEST=""
archives=""
if [ -d /root/qelo-backups ]; then
  # Every archive larger than 1 KiB counts, however many are listed.
  found=$(find /root/qelo-backups -maxdepth 1 -name '*.tgz' -size +1k 2>/dev/null)
  while [ -n "$found" ]; do
    BACKUP_COUNT=$((BACKUP_COUNT + 1))
    case $found in *"$nl"*) found=${found#*"$nl"} ;; *) found="" ;; esac
  done
  newest_archives
  BACKUP_LATEST=${qelo_archives%%"$nl"*}
  BACKUP_LATEST=${BACKUP_LATEST##*/}
  # The whole list of copies (the newest twenty), with name, time and size, so that the person
  # chooses which state to return to instead of agreeing to the newest one.
  archives=$qelo_archives
fi
set --
count=0
while [ -n "$archives" ] && [ "$count" -lt 20 ]; do
  set -- "$@" "${archives%%"$nl"*}"
  archives=${archives#*"$nl"}
  count=$((count + 1))
done
# The before-remove copy lies outside the common backup directory so that it survives the
# uninstall (--uninstall); after a reinstall it is the only way back to the former home.
if [ -s /root/qelo-gateway-before-remove.tgz ]; then
  set -- "$@" /root/qelo-gateway-before-remove.tgz
  BACKUP_COUNT=$((BACKUP_COUNT + 1))
fi
backup_items "$@"

# The fourth column of the second line of `df -h /`.
FREE_DISK=""
disks="$(df -h / 2>/dev/null || true)"
case $disks in
  *"$nl"*)
    line=${disks#*"$nl"}
    line=${line%%"$nl"*}
    set -f
    # shellcheck disable=SC2086 # split into columns on purpose
    set -- $line
    set +f
    FREE_DISK=${4:-}
    ;;
esac

# The address after "src" on the first line, wherever it stands: a route over a point-to-point
# link (an LTE modem's ppp0) names no gateway, so the fields before it are fewer.
LAN_IP=""
route="$(ip route get 1.1.1.1 2>/dev/null || true)"
set -f
# shellcheck disable=SC2086 # split into fields on purpose
set -- ${route%%"$nl"*}
set +f
while [ "$#" -gt 1 ]; do
  if [ "$1" = src ]; then
    LAN_IP=$2
    break
  fi
  shift
done
if [ -z "$LAN_IP" ]; then
  # The first address that is not the USB gadget's (192.168.42.x).
  addresses="$(hostname -I 2>/dev/null || true)"
  rest=$addresses
  while [ -n "$rest" ]; do
    address=${rest%%[ "$nl"]*}
    case $rest in *[" $nl"]*) rest=${rest#*[ "$nl"]} ;; *) rest="" ;; esac
    case $address in 192.168.42.*) ;; *)
      LAN_IP=$address
      break
      ;;
    esac
  done
fi

fact is_wb "$IS_WB"
fact hostname "$HOST_NAME"
fact model "$WB_MODEL"
fact serial "$SERIAL"
fact wb_version "$WB_VERSION"
fact gateway_installed "$GATEWAY_INSTALLED"
fact gateway_active "$GATEWAY_ACTIVE"
fact gateway_healthy "$GATEWAY_HEALTHY"
fact gateway_version "$GATEWAY_VERSION"
fact gateway_revision "$GATEWAY_REVISION"
fact mqtt_active "$MQTT_ACTIVE"
fact sprut_found "$SPRUT_FOUND"
fact backup_count "$BACKUP_COUNT"
fact backup_latest "$BACKUP_LATEST"
fact free_disk "$FREE_DISK"
fact lan_ip "$LAN_IP"

# The last run of an operation (see the run records in front of this script): the newest, which
# holds the newest generation of the lock. Read only: a run found over without a status is
# reported as such and left for the follower or the next start to record.
last_run() {
  qelo_top
  run_id=$qelo_holder
  run="$QELO_RUNS/$run_id"
  [ -n "$run_id" ] && [ -d "$run" ] || run_id=""
  status=""
  age=""
  if [ -z "$run_id" ]; then
    :
  elif [ -e "$run/status" ]; then
    qelo_read "$run/status" || qelo_line=""
    status=${qelo_line:-unknown}
  elif qelo_run_live "$run"; then
    status=running
  elif [ -e "$run/pid" ]; then
    status=interrupted
  else
    status=notstarted
  fi
  # How long it has gone on, by the seconds since this boot, which a clock set meanwhile does
  # not change.
  qelo_boot
  if [ -n "$run_id" ] && qelo_read "$run/boot" && [ "$qelo_line" = "$qelo_boot_id" ] &&
    qelo_read "$run/uptime" && qelo_number "$qelo_line"; then
    since=$qelo_line
    qelo_read /proc/uptime && age=$((${qelo_line%%[. ]*} - since))
  fi
  fact last_run_id "$run_id"
  for item in operation arguments started ended status message log_bytes age; do
    qelo_line=""
    case $item in
      status) qelo_line=$status ;;
      age) qelo_line=$age ;;
      # A run over without a status recorded has no end; a running one has none yet.
      ended) [ -z "$run_id" ] || [ ! -e "$run/status" ] || qelo_read "$run/ended" ;;
      # One argument a line, shown joined by blanks.
      arguments)
        if [ -n "$run_id" ] && [ -r "$run/arguments" ]; then
          joint=""
          while IFS= read -r line || [ -n "$line" ]; do
            qelo_line=$qelo_line$joint$line
            joint=" " line=""
          done < "$run/arguments"
        fi
        ;;
      log_bytes) [ -z "$run_id" ] || qelo_line=$(stat -c %s "$run/log" 2>/dev/null || echo 0) ;;
      *) [ -z "$run_id" ] || qelo_read "$run/$item" ;;
    esac
    fact "last_run_$item" "$qelo_line"
  done
}
last_run
