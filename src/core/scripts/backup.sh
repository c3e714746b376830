set -eu
echo "QELO_STEP=controller"
if [ ! -d /opt/qelo-gateway ]; then
  echo "QELO_ERROR=Gateway не установлен, копировать нечего."
  exit 18
fi
echo "QELO_STEP=backup"
mkdir -p /root/qelo-backups
TARGET="/root/qelo-backups/qelo-gateway-manual-$(date +%Y%m%d-%H%M%S).tgz"
rm -f "$TARGET.partial"
tar --ignore-failed-read -czf "$TARGET.partial" -C /opt qelo-gateway
test -s "$TARGET.partial"
mv -f "$TARGET.partial" "$TARGET"
echo "QELO_BACKUP=$TARGET"
echo "QELO_DONE=Копия создана и проверена."
