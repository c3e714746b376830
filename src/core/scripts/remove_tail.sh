QELO_INSTALL_SCRIPT
chmod 700 /tmp/qelo-installer-from-app.sh
sh /tmp/qelo-installer-from-app.sh --uninstall
rm -f /tmp/qelo-installer-from-app.sh
echo "QELO_DONE=QELO Gateway удалён. Отдельная копия осталась на контроллере."
