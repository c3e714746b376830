set -u
echo "QELO_PROBE=1"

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

BACKUP_COUNT=0
BACKUP_LATEST=""
if [ -d /root/qelo-backups ]; then
  BACKUP_COUNT="$(find /root/qelo-backups -maxdepth 1 -name '*.tgz' -size +1k 2>/dev/null | wc -l | tr -d ' ')"
  BACKUP_LATEST="$(ls -t /root/qelo-backups/*.tgz 2>/dev/null | head -1 | xargs -r basename)"
  # The whole list of copies, with name, time and size, so that the person chooses which
  # state to return to instead of agreeing to the newest one.
  for f in $(ls -t /root/qelo-backups/*.tgz 2>/dev/null | head -20); do
    echo "backup_item=$(basename "$f")|$(stat -c %Y "$f" 2>/dev/null || echo 0)|$(stat -c %s "$f" 2>/dev/null || echo 0)"
  done
fi

# The before-remove copy lies outside the common backup directory so that it survives the
# uninstall (--uninstall); after a reinstall it is the only way back to the former home.
if [ -s /root/qelo-gateway-before-remove.tgz ]; then
  f=/root/qelo-gateway-before-remove.tgz
  echo "backup_item=$(basename "$f")|$(stat -c %Y "$f" 2>/dev/null || echo 0)|$(stat -c %s "$f" 2>/dev/null || echo 0)"
  BACKUP_COUNT=$((BACKUP_COUNT + 1))
fi

FREE_DISK="$(df -h / 2>/dev/null | awk 'NR==2 {print $4}')"

LAN_IP="$(ip route get 1.1.1.1 2>/dev/null | awk '{print $7; exit}')"
if [ -z "$LAN_IP" ]; then
  LAN_IP="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -v '^192\.168\.42\.' | head -1)"
fi

echo "is_wb=$IS_WB"
echo "hostname=$HOST_NAME"
echo "model=$WB_MODEL"
echo "serial=$SERIAL"
echo "wb_version=$WB_VERSION"
echo "gateway_installed=$GATEWAY_INSTALLED"
echo "gateway_active=$GATEWAY_ACTIVE"
echo "gateway_healthy=$GATEWAY_HEALTHY"
echo "gateway_version=$GATEWAY_VERSION"
echo "gateway_revision=$GATEWAY_REVISION"
echo "mqtt_active=$MQTT_ACTIVE"
echo "sprut_found=$SPRUT_FOUND"
echo "backup_count=$BACKUP_COUNT"
echo "backup_latest=$BACKUP_LATEST"
echo "free_disk=$FREE_DISK"
echo "lan_ip=$LAN_IP"
