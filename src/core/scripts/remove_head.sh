set -eu
echo "QELO_STEP=controller"
if [ -d /opt/qelo-gateway ]; then
  echo "QELO_STEP=backup"
  mkdir -p /root/qelo-backups
  KEEP="/root/qelo-gateway-before-remove.tgz"
  tar --ignore-failed-read -czf "$KEEP.partial" -C /opt qelo-gateway
  test -s "$KEEP.partial"
  mv -f "$KEEP.partial" "$KEEP"
  echo "QELO_BACKUP=$KEEP"
fi
echo "Обёртка удаления QELO Installer: запускаю удаление установщиком QELO (--uninstall)."
cat > /tmp/qelo-installer-from-app.sh <<'QELO_INSTALL_SCRIPT'
