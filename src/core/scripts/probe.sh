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

# One backup line for the archive at $1: name, time and size, each 0 when it cannot be read.
backup_item() {
  name=${1##*/}
  case $name in *[[:cntrl:]]*) name=$(qelo_one_line "$name") ;; esac
  printf 'backup_item=%s|%s|%s\n' "$name" "$(stat -c %Y "$1" 2>/dev/null || echo 0)" \
    "$(stat -c %s "$1" 2>/dev/null || echo 0)"
}

value_from_file() {
  file="$1"
  key="$2"
  [ -r "$file" ] || return 0
  sed -n "s/^$key=//p" "$file" | head -1 | tr -d '"\r'
}

HOST_NAME="$(hostname 2>/dev/null || true)"

WB_VERSION="$(value_from_file /etc/wb-release VERSION || true)"
[ -n "$WB_VERSION" ] || WB_VERSION="$(value_from_file /etc/os-release VERSION_ID || true)"

WB_MODEL="$(value_from_file /etc/wb-release PRODUCT || true)"
[ -n "$WB_MODEL" ] || WB_MODEL="$(value_from_file /etc/os-release PRETTY_NAME || true)"

SERIAL="$(printf '%s' "$HOST_NAME" | sed -n 's/.*-\([A-Za-z0-9][A-Za-z0-9]*\)$/\1/p')"
[ -n "$SERIAL" ] || SERIAL="Не определён"

IS_WB=0
if [ -r /etc/wb-release ] || printf '%s %s' "$WB_MODEL" "$HOST_NAME" | grep -qi wirenboard; then
  IS_WB=1
fi

GATEWAY_INSTALLED=0
if [ -d /opt/qelo-gateway ] || [ -e /etc/systemd/system/qelo-gateway.service ]; then
  GATEWAY_INSTALLED=1
fi

GATEWAY_ACTIVE=0
if systemctl is-active --quiet qelo-gateway 2>/dev/null; then
  GATEWAY_ACTIVE=1
fi

GATEWAY_VERSION="Не установлена"
if [ -r /opt/qelo-gateway/VERSION ]; then
  GATEWAY_VERSION="$(sed -n 's/.*"version"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' /opt/qelo-gateway/VERSION | head -1)"
fi
[ -n "$GATEWAY_VERSION" ] || GATEWAY_VERSION="Не определена"

GATEWAY_HEALTHY=0
GATEWAY_REVISION=""
HEALTH="$(curl -s --max-time 4 http://127.0.0.1:8088/api/health 2>/dev/null || true)"
if [ -n "$HEALTH" ]; then
  case "$HEALTH" in
    *'"ok": true'*|*'"ok":true'*) GATEWAY_HEALTHY=1 ;;
  esac
  GATEWAY_REVISION="$(printf '%s' "$HEALTH" | sed -n 's/.*"revision"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p')"
fi

MQTT_ACTIVE=0
if systemctl is-active --quiet mosquitto 2>/dev/null; then
  MQTT_ACTIVE=1
fi

SPRUT_FOUND=0
if systemctl list-units --all 2>/dev/null | grep -qi sprut || pgrep -f '[Ss]prut[Hh]ub' >/dev/null 2>&1; then
  SPRUT_FOUND=1
fi

# The archives of the backup folder, newest first, one path a line, each read whole: a copy
# made by hand may hold blanks ("... (1).tgz"). A line that names no file (a piece of a name
# holding a line feed) is passed over.
newest_archives() {
  # ls alone sorts by time on busybox too (find has no -printf there); the names it prints are
  # checked below, and one holding a line feed is passed over.
  # shellcheck disable=SC2012
  ls -t /root/qelo-backups/*.tgz 2>/dev/null | while IFS= read -r f; do
    [ -f "$f" ] && printf '%s\n' "$f"
  done
}

BACKUP_COUNT=0
BACKUP_LATEST=""
if [ -d /root/qelo-backups ]; then
  BACKUP_COUNT="$(find /root/qelo-backups -maxdepth 1 -name '*.tgz' -size +1k 2>/dev/null | wc -l | tr -d ' ')"
  BACKUP_LATEST="$(newest_archives | head -n 1)"
  BACKUP_LATEST="${BACKUP_LATEST##*/}"
  # The whole list of copies, with name, time and size, so that the person chooses which
  # state to return to instead of agreeing to the newest one.
  newest_archives | head -n 20 | while IFS= read -r f; do
    backup_item "$f"
  done
fi

# The before-remove copy lies outside the common backup directory so that it survives the
# uninstall (--uninstall); after a reinstall it is the only way back to the former home.
if [ -s /root/qelo-gateway-before-remove.tgz ]; then
  backup_item /root/qelo-gateway-before-remove.tgz
  BACKUP_COUNT=$((BACKUP_COUNT + 1))
fi

FREE_DISK="$(df -h / 2>/dev/null | awk 'NR==2 {print $4}')"

# The address after "src", wherever it stands: a route over a point-to-point link (an LTE
# modem's ppp0) names no gateway, so the fields before it are fewer.
LAN_IP="$(ip route get 1.1.1.1 2>/dev/null | awk '{ for (i = 1; i < NF; i++) if ($i == "src") { print $(i + 1); break }; exit }')"
if [ -z "$LAN_IP" ]; then
  LAN_IP="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -v '^192\.168\.42\.' | head -1)"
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
      arguments)
        [ -z "$run_id" ] ||
          qelo_line=$(awk 'NR > 1 { printf " " } { printf "%s", $0 }' "$run/arguments" 2>/dev/null)
        ;;
      log_bytes) [ -z "$run_id" ] || qelo_line=$(stat -c %s "$run/log" 2>/dev/null || echo 0) ;;
      *) [ -z "$run_id" ] || qelo_read "$run/$item" ;;
    esac
    fact "last_run_$item" "$qelo_line"
  done
}
last_run
