QELO_INSTALL_SCRIPT
chmod 700 /tmp/qelo-installer-from-app.sh
sh /tmp/qelo-installer-from-app.sh --uninstall
rm -f /tmp/qelo-installer-from-app.sh
if [ -n "${KEEP:-}" ]; then
  echo "Обёртка удаления QELO Installer: установщик закончил удаление, копия до удаления — $KEEP."
else
  echo "Обёртка удаления QELO Installer: установщик закончил удаление."
fi
