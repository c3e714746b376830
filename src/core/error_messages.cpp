#include "core/error_messages.h"

#include "core/host_key_store.h"

namespace qelo {

QString friendlySshError(const QeloError &error)
{
    const QString &detail = error.detail();
    switch (error.kind()) {
    case ErrorKind::loginRefused:
        return QStringLiteral("Контроллер не принял логин или пароль. Проверь пользователя (на новом контроллере это "
                              "root) и пароль.");
    case ErrorKind::passwordLoginOff:
        return QStringLiteral("На контроллере выключен вход по паролю, а ни один SSH-ключ этого компьютера не "
                              "подошёл. Включи на контроллере вход по паролю (PasswordAuthentication yes) или "
                              "добавь ключ этого компьютера в /root/.ssh/authorized_keys.");
    case ErrorKind::secondFactorRequired:
        return QStringLiteral("Пароль подошёл, но контроллер требует ещё и второй способ входа (SSH-ключ), а "
                              "подходящего ключа на этом компьютере нет. Добавь ключ этого компьютера на контроллер "
                              "или оставь там вход только по паролю.");
    case ErrorKind::hostKeyChanged:
        return HostKeyStore::changedKeyMessage();
    case ErrorKind::noCommonAlgorithm:
        return QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому безопасно "
                              "подключиться нельзя. Обнови прошивку контроллера.");
    case ErrorKind::controllerUnreachable:
        return QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");
    case ErrorKind::controllerRefused:
        return QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт.");
    case ErrorKind::controllerSilent:
    case ErrorKind::runLimit:
        return QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
    case ErrorKind::handshakeDropped:
        return QStringLiteral("Контроллер оборвал соединение, не дав войти. Проверь, что он включён и в той же "
                              "сети, и попробуй ещё раз.");
    case ErrorKind::connectionLost:
        return QStringLiteral("Связь с контроллером оборвалась. Проверь, что он включён и в той же сети.");
    case ErrorKind::commandRefused:
        return QStringLiteral("Контроллер впустил нас, но не дал запустить команду. Подробности — в инженерном "
                              "логе.");
    case ErrorKind::scriptCutOff:
        return QStringLiteral("Передача сценария на контроллер оборвалась на середине: контроллер мог выполнить "
                              "только его часть.");
    case ErrorKind::cancelled:
        return QStringLiteral("Связь с контроллером прервалась.");
    case ErrorKind::controllerBusy:
        return QStringLiteral("На контроллере уже идёт другая операция: ") + detail
            + QStringLiteral(". Две операции сразу не запускаем — дождись её конца; её результат будет виден при "
                             "следующей проверке контроллера.");
    case ErrorKind::runNotStarted:
        return QStringLiteral("Операция не началась: сценарий дошёл до контроллера не целиком, поэтому на нём "
                              "ничего не запущено и ничего не изменилось.");
    case ErrorKind::controllerDiskFull:
        return QStringLiteral("На контроллере не хватает места на диске, чтобы начать операцию: освободи место в /root "
                              "и повтори.");
    case ErrorKind::runInterrupted:
        return QStringLiteral("Операция прервалась на контроллере, не дойдя до конца: похоже, он перезагрузился или "
                              "её процесс остановили.");
    case ErrorKind::runStopped:
        return QStringLiteral("Операцию остановили по твоей просьбе, не дав ей дойти до конца.");
    case ErrorKind::runOutcomeUnknown:
        return QStringLiteral("Чем закончилась операция, узнать не удалось: её запись на контроллере не читается "
                              "(так бывает, если питание пропало сразу после её конца).");
    case ErrorKind::runDiskFull:
        return QStringLiteral("На контроллере кончилось место на диске, и операция не смогла дойти до конца. "
                              "Освободи место в /root и повтори.");
    case ErrorKind::runFailed:
        return QStringLiteral("Операция завершилась с кодом ") + detail + QLatin1Char('.');
    case ErrorKind::vendorUnreachable:
        return QStringLiteral("Сайт ") + detail
            + QStringLiteral(" недоступен с этого компьютера, установщик не скачан. Проверь подключение к "
                             "интернету.");
    case ErrorKind::vendorTimedOut:
        return QStringLiteral("Сайт ") + detail
            + QStringLiteral(" не отдал установщик вовремя. Проверь подключение к интернету и попробуй ещё раз.");
    case ErrorKind::vendorInsecure:
        return QStringLiteral("Установщик с ") + detail
            + QStringLiteral(" предлагается без защищённого соединения (HTTPS), такой не скачиваем.");
    case ErrorKind::vendorCertificate:
        return QStringLiteral("Сертификат ") + detail + QStringLiteral(" не прошёл проверку, установщик не скачан.");
    case ErrorKind::vendorStatus:
        return QStringLiteral("Официальный установщик недоступен (код ") + detail + QStringLiteral(").");
    case ErrorKind::vendorCut:
        return QStringLiteral("Установщик с ") + detail + QStringLiteral(" пришёл не целиком, запускать его нельзя.");
    case ErrorKind::vendorTooLarge:
        return QStringLiteral("Установщик с ") + detail + QStringLiteral(" больше 16 МБ, такой не запускаем.");
    case ErrorKind::vendorNotInstaller:
        return QStringLiteral("С ") + detail + QStringLiteral(" пришёл не установщик QELO.");
    case ErrorKind::vendorMangled:
        return QStringLiteral("Установщик с ") + detail
            + QStringLiteral(" пришёл с повреждёнными символами, запускать его нельзя.");
    case ErrorKind::probeUnreadable:
        return QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог.");
    case ErrorKind::addressMissing:
        return QStringLiteral("Введи адрес или имя контроллера: например, 192.168.0.220 или wb-AB12CD34.local.");
    case ErrorKind::addressMalformed:
        return QStringLiteral("«") + detail
            + QStringLiteral("» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — так: "
                             "wb-AB12CD34.local.");
    case ErrorKind::nameNotFound:
        return QStringLiteral("Контроллер с именем ") + detail
            + QStringLiteral(" не нашёлся в этой сети. Проверь имя или введи его адрес в виде 192.168.0.220.");
    case ErrorKind::unclassified:
        break;
    }
    return QStringLiteral("Не удалось подключиться: ") + error.text();
}

bool isAuthFailure(const QeloError &error)
{
    return error.kind() == ErrorKind::loginRefused;
}

bool isHostKeyChanged(const QString &message)
{
    return message == HostKeyStore::changedKeyMessage();
}

} // namespace qelo
