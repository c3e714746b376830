set -eu
echo "QELO_STEP=controller"
if [ ! -d /opt/qelo-gateway ] && [ ! -e /etc/systemd/system/qelo-gateway.service ]; then
  echo "QELO_ERROR=Gateway не установлен, перезапускать нечего."
  exit 18
fi
echo "QELO_STEP=restart"
code=0
systemctl restart qelo-gateway || code=$?
if [ "$code" -ne 0 ]; then
  echo "QELO_ERROR=Службу шлюза не удалось перезапустить (systemctl restart qelo-gateway: код $code). Подробности — в инженерном логе."
  exit 19
fi
# A gateway takes some seconds to reach the hardware again: its health is asked for a while, so
# that the check after the restart finds it as it settled. What it found is said either way.
state=inactive
health=""
tries=0
while [ "$tries" -lt 20 ]; do
  tries=$((tries + 1))
  state=$(systemctl is-active qelo-gateway 2> /dev/null) || true
  health=$(curl -s --max-time 2 http://127.0.0.1:8088/api/health 2> /dev/null) || health=""
  case $state:$health in
    active:*'"ok": true'* | active:*'"ok":true'*)
      echo "Gateway перезапущен и отвечает: $health"
      echo "QELO_DONE=Gateway перезапущен."
      exit 0
      ;;
  esac
  sleep 1
done
echo "Gateway после перезапуска: служба ${state:-unknown}, проверка связи: ${health:-нет ответа}"
