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
QELO_INSTALLER_TEXT
QELO_INSTALL_SCRIPT
chmod 700 /tmp/qelo-installer-from-app.sh
sh /tmp/qelo-installer-from-app.sh --uninstall
rm -f /tmp/qelo-installer-from-app.sh
if [ -n "${KEEP:-}" ]; then
  echo "Обёртка удаления QELO Installer: установщик закончил удаление, копия до удаления — $KEEP."
else
  echo "Обёртка удаления QELO Installer: установщик закончил удаление."
fi
