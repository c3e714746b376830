#include "core/user_texts.h"

#include "core/operation_table.h"

#include <QStringList>

namespace qelo {

namespace {

const QString kNone = QStringLiteral("—");

// What the person typed, or this PC's own networks.
QString friendlyInputError(const QeloError &error)
{
    const QString &detail = error.detail();
    switch (error.kind()) {
    case ErrorKind::addressMissing:
        return QStringLiteral("Введи адрес или имя контроллера: например, 192.168.0.220 или wb-AB12CD34.local.");
    case ErrorKind::addressUnreadable:
        return QStringLiteral("«%1» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — так: "
                              "wb-AB12CD34.local.")
            .arg(detail);
    case ErrorKind::nameNotFound:
        return QStringLiteral("Контроллер с именем %1 не нашёлся в этой сети. Проверь имя или введи его адрес в виде "
                              "192.168.0.220.")
            .arg(detail);
    case ErrorKind::portUnreadable:
        return QStringLiteral("Проверь SSH-порт. Обычно это 22.");
    case ErrorKind::interfacesUnreadable:
        return QStringLiteral("Не получилось узнать сети этого компьютера (%1). Введи адрес контроллера вручную.")
            .arg(detail);
    default:
        return {};
    }
}

bool isVendorKind(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::vendorUnreachable:
    case ErrorKind::vendorTimedOut:
    case ErrorKind::vendorInsecure:
    case ErrorKind::vendorCertificate:
    case ErrorKind::vendorStatus:
    case ErrorKind::vendorCut:
    case ErrorKind::vendorTooLarge:
    case ErrorKind::vendorNotInstaller:
    case ErrorKind::vendorMangled:
        return true;
    default:
        return false;
    }
}

bool isProbeKind(ErrorKind kind)
{
    return kind == ErrorKind::probeUnreadable || kind == ErrorKind::controllerNoAnswer;
}

} // namespace

// ---- Errors, by kind ----------------------------------------------------------------------------

QString friendlySshError(const QeloError &error)
{
    if (isVendorKind(error.kind()))
        return friendlyVendorError(error);
    if (isProbeKind(error.kind()))
        return friendlyProbeError(error);
    if (const QString input = friendlyInputError(error); !input.isEmpty())
        return input;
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
        return QStringLiteral("Ключ контроллера изменился с прошлого подключения — так бывает после переустановки. "
                              "Соединение остановлено до входа.");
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
    default:
        break;
    }
    return QStringLiteral("Не удалось подключиться: ") + error.text();
}

QString friendlyVendorError(const QeloError &error)
{
    const QString &detail = error.detail();
    switch (error.kind()) {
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
    default:
        return friendlySshError(error);
    }
}

QString friendlyProbeError(const QeloError &error)
{
    switch (error.kind()) {
    case ErrorKind::probeUnreadable:
        return QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог.");
    case ErrorKind::controllerNoAnswer:
        return QStringLiteral("Контроллер не ответил. Проверь адрес и что он включён.");
    default:
        return friendlySshError(error);
    }
}

bool isAuthFailure(const QeloError &error)
{
    return error.kind() == ErrorKind::loginRefused;
}

bool isAddressError(ErrorKind kind)
{
    return kind == ErrorKind::addressMissing || kind == ErrorKind::addressUnreadable || kind == ErrorKind::nameNotFound;
}

// ---- The check's log ----------------------------------------------------------------------------

QString tryingFactoryPasswordLine(const QString &ip)
{
    return QStringLiteral("Пробуем заводской пароль на %1…\n").arg(ip);
}

QString connectingLine(const QString &ip)
{
    return QStringLiteral("Подключаемся к %1…\n").arg(ip);
}

QString factoryPasswordRefusedLine()
{
    return QStringLiteral("Заводской пароль не подошёл — нужен свой.\n");
}

QString technicalCauseLine(const QString &text)
{
    return QStringLiteral("Техническая причина: ") + text;
}

// ---- An operation and its run -------------------------------------------------------------------

QString stepTitle(const QString &key)
{
    if (key == QLatin1String("controller"))
        return QStringLiteral("Проверяем контроллер");
    if (key == QLatin1String("download"))
        return QStringLiteral("Скачиваем официальный установщик");
    if (key == QLatin1String("backup"))
        return QStringLiteral("Сохраняем резервную копию");
    if (key == QLatin1String("verify"))
        return QStringLiteral("Проверяем связь с оборудованием");
    return {};
}

QString failureTitle()
{
    return QStringLiteral("Не получилось");
}

QString operationFailedMessage(const QString &label, const QString &message)
{
    return QStringLiteral("Операция «%1» не удалась. ").arg(label) + message;
}

QString unverifiedMessage(const QString &why)
{
    return QStringLiteral("Операция прошла, но проверить контроллер не удалось: ") + why;
}

QString verificationFailedLine(const QString &fact)
{
    return QStringLiteral("Проверка после операции не прошла: ") + fact;
}

QString cutShortMessage(const QString &cutShort, const std::optional<QString> &unreadBecause)
{
    if (unreadBecause)
        return cutShort + QStringLiteral(" Проверить его после этого не удалось: ") + *unreadBecause;
    return cutShort
        + QStringLiteral(" Что на нём сейчас, видно на экране контроллера; подробности — в инженерном логе.");
}

QString stillRunningTitle()
{
    return QStringLiteral("Операция ещё идёт");
}

QString stillRunningMessage(const std::optional<QString> &why)
{
    QString message = QStringLiteral("Операция всё ещё идёт на контроллере и закончится сама — её результат будет "
                                     "виден при следующей проверке контроллера.");
    if (why)
        message += QStringLiteral(" Следить за ней отсюда сейчас не получается: ") + *why;
    return message;
}

QString stoppingRunLine()
{
    return QStringLiteral("Операцию останавливают по просьбе пользователя.");
}

QString busyHolder(const std::optional<QString> &label, const QDateTime &started)
{
    QString what = label ? QStringLiteral("«") + *label + QStringLiteral("»") : QStringLiteral("другая операция");
    if (started.isValid())
        what += QStringLiteral(", начата ") + started.toString(QStringLiteral("dd.MM.yyyy в HH:mm"));
    return what;
}

// ---- The controller's record of its last run ----------------------------------------------------

QString lastRunSummary(const LastRun &run)
{
    if (!run.exists())
        return {};
    const auto operation = operationNamed(run.operation);
    QString text = QStringLiteral("Последняя операция: ")
        + (operation ? QStringLiteral("«") + describe(*operation).label + QStringLiteral("»") : run.operation);
    if (run.started.isValid())
        text += QStringLiteral(", ") + run.started.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    if (run.running())
        return text + QStringLiteral(" — идёт сейчас.");
    if (run.succeeded())
        return text + QStringLiteral(" — прошла успешно.");
    if (run.interrupted())
        return text + QStringLiteral(" — прервалась, не дойдя до конца.");
    if (run.stopped())
        return text + QStringLiteral(" — остановлена вручную, не дойдя до конца.");
    if (run.neverStarted())
        return text + QStringLiteral(" — не началась, ничего не изменилось.");
    if (run.outcomeUnknown())
        return text + QStringLiteral(" — чем закончилась, неизвестно.");
    if (!run.message.isEmpty())
        return text + QStringLiteral(" — не получилось: ") + run.message;
    return text + QStringLiteral(" — не получилось (код ") + run.status + QStringLiteral(").");
}

QString lastRunReportMessage(const LastRun &run, InstallerOperation operation)
{
    if (run.succeeded())
        return describe(operation).successTitle + QLatin1Char('.');
    const auto said = [](ErrorKind kind, const QString &detail = {}) {
        return friendlySshError(QeloError(kind, QString(), detail));
    };
    if (run.interrupted())
        return said(ErrorKind::runInterrupted);
    if (run.stopped())
        return said(ErrorKind::runStopped);
    if (run.neverStarted())
        return said(ErrorKind::runNotStarted);
    if (run.outcomeUnknown())
        return said(ErrorKind::runOutcomeUnknown);
    if (!run.message.isEmpty())
        return run.message;
    return said(ErrorKind::runFailed, run.status);
}

// ---- The report ---------------------------------------------------------------------------------

QString reportTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch);
    auto micros = (sinceEpoch - milliseconds).count();
    if (micros < 0) { // before 1970: the remainder counts up from the millisecond below
        milliseconds -= std::chrono::milliseconds(1);
        micros += 1000;
    }
    QString text =
        QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString fileStamp(std::chrono::system_clock::time_point time)
{
    QString stamp = reportTime(time);
    stamp.replace(QLatin1Char(' '), QLatin1Char('T'));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return stamp.left(stamp.indexOf(QLatin1Char('.')));
}

QString reportFileName(std::chrono::system_clock::time_point time)
{
    return QStringLiteral("QELO-отчёт-") + fileStamp(time) + QStringLiteral(".txt");
}

QString reportHead(InstallerOperation operation, bool success, const QString &message,
                   const std::optional<ControllerInfo> &info, const QString &ip,
                   std::chrono::system_clock::time_point time, const std::optional<RunTimes> &ran)
{
    auto fact = [&info](QString ControllerInfo::*field) {
        return info ? (*info).*field : kNone;
    };
    // The record keeps whole seconds.
    auto when = [](const QDateTime &at) {
        return at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : kNone;
    };

    QStringList dates{QStringLiteral("Дата: ") + reportTime(time)};
    if (ran)
        dates = QStringList{QStringLiteral("Отчёт сохранён: ") + reportTime(time),
                            QStringLiteral("Операция начата: ") + when(ran->started),
                            QStringLiteral("Операция закончена: ") + when(ran->ended)};

    const QStringList lines = QStringList{QStringLiteral("QELO Installer")} + dates
        + QStringList{
            QStringLiteral("Действие: ") + describe(operation).label,
            QStringLiteral("Результат: ") + (success ? QStringLiteral("успешно") : QStringLiteral("ошибка")),
            QStringLiteral("Сообщение: ") + message,
            QString(),
            QStringLiteral("Контроллер: ") + (info ? info->hostname : ip) + QStringLiteral(" (") + ip
                + QLatin1Char(')'),
            QStringLiteral("Модель: ") + fact(&ControllerInfo::model),
            QStringLiteral("Серийный номер: ") + fact(&ControllerInfo::serial),
            QStringLiteral("Версия WB: ") + fact(&ControllerInfo::wbVersion),
            QStringLiteral("Gateway: ") + (info ? info->gatewayState() : kNone) + QStringLiteral(", версия ")
                + (info ? info->gatewayVersionInLine() : kNone) + QStringLiteral(" (")
                + (info ? info->gatewayRevision : QString()) + QLatin1Char(')'),
            QStringLiteral("MQTT: ")
                + (info && info->mqttActive ? QStringLiteral("работает") : QStringLiteral("не найден")),
            QStringLiteral("Копии: ") + (info ? info->backupSummary() : kNone),
            QStringLiteral("Свободно на диске: ") + fact(&ControllerInfo::freeDisk),
            QString(),
            QStringLiteral("--- инженерный лог ---"),
            QString(), // the log follows
        };
    return lines.join(QLatin1Char('\n'));
}

// ---- The engineering log ------------------------------------------------------------------------

QString logCutNotice(qsizetype omitted)
{
    return QStringLiteral("[… здесь пропущено %1 символов журнала: в памяти держим только начало и "
                          "конец; весь журнал хранится на контроллере в записи операции …]\n")
        .arg(omitted);
}

} // namespace qelo
