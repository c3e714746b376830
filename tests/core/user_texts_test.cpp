// What the core writes for a person to read: the sentence of each error's kind, and the report.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/installer_settings.h"
#include "core/user_texts.h"
#include "support/sample_states.h"

#include <gtest/gtest.h>

namespace qelo {
namespace {

const QString refusedLogin = QStringLiteral(
    "Контроллер не принял логин или пароль. Проверь пользователя (на новом контроллере это root) и пароль.");
const QString outdated =
    QStringLiteral("SSH-сервер контроллера предлагает только устаревшее шифрование, поэтому безопасно "
                   "подключиться нельзя. Обнови прошивку контроллера.");
const QString noAnswer = QStringLiteral("Контроллер не ответил вовремя. Проверь, что он включён и в той же сети.");
const QString refusedConnection =
    QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт.");
const QString unreachable = QStringLiteral("Адрес недоступен из этой сети. Проверь IP контроллера.");

// Every kind of failure has its own sentence; the technical text never decides it.
TEST(ErrorMessages, EachKindHasItsOwnSentence)
{
    const QString vendorHost = QStringLiteral("download.example");
    const struct {
        ErrorKind kind;
        QString detail;
        QString message;
    } cases[] = {
        {ErrorKind::loginRefused, {}, refusedLogin},
        {ErrorKind::passwordLoginOff,
         {},
         QStringLiteral("На контроллере выключен вход по паролю, а ни один SSH-ключ этого компьютера не подошёл. "
                        "Включи на контроллере вход по паролю (PasswordAuthentication yes) или добавь ключ этого "
                        "компьютера в /root/.ssh/authorized_keys.")},
        {ErrorKind::secondFactorRequired,
         {},
         QStringLiteral("Пароль подошёл, но контроллер требует ещё и второй способ входа (SSH-ключ), а подходящего "
                        "ключа на этом компьютере нет. Добавь ключ этого компьютера на контроллер или оставь там "
                        "вход только по паролю.")},
        {ErrorKind::hostKeyChanged,
         {},
         QStringLiteral("Ключ контроллера изменился с прошлого подключения — так бывает после переустановки. "
                        "Соединение остановлено до входа.")},
        {ErrorKind::noCommonAlgorithm, {}, outdated},
        {ErrorKind::controllerUnreachable, {}, unreachable},
        {ErrorKind::controllerRefused, {}, refusedConnection},
        {ErrorKind::controllerSilent, {}, noAnswer},
        {ErrorKind::runLimit, {}, noAnswer},
        {ErrorKind::connectionLost,
         {},
         QStringLiteral("Связь с контроллером оборвалась. Проверь, что он включён и в той же сети.")},
        {ErrorKind::vendorUnreachable, vendorHost,
         QStringLiteral("Сайт download.example недоступен с этого компьютера, установщик не скачан. Проверь "
                        "подключение к интернету.")},
        {ErrorKind::vendorTimedOut, vendorHost,
         QStringLiteral("Сайт download.example не отдал установщик вовремя. Проверь подключение к интернету и "
                        "попробуй ещё раз.")},
        {ErrorKind::vendorStatus, QStringLiteral("404"),
         QStringLiteral("Официальный установщик недоступен (код 404).")},
        {ErrorKind::vendorCut, vendorHost,
         QStringLiteral("Установщик с download.example пришёл не целиком, запускать его нельзя.")},
        {ErrorKind::vendorNotInstaller, vendorHost, QStringLiteral("С download.example пришёл не установщик QELO.")},
        {ErrorKind::probeUnreadable,
         {},
         QStringLiteral("Контроллер ответил, но проверка не прошла. Открой инженерный лог.")},
        {ErrorKind::handshakeDropped,
         {},
         QStringLiteral("Контроллер оборвал соединение, не дав войти. Проверь, что он включён и в той же сети, и "
                        "попробуй ещё раз.")},
        {ErrorKind::runStopped, {}, QStringLiteral("Операцию остановили по твоей просьбе, не дав ей дойти до конца.")},
        {ErrorKind::runDiskFull,
         {},
         QStringLiteral("На контроллере кончилось место на диске, и операция не смогла дойти до конца. Освободи место "
                        "в /root и повтори.")},
        {ErrorKind::runFailed, QStringLiteral("3"), QStringLiteral("Операция завершилась с кодом 3.")},
        {ErrorKind::controllerNoAnswer, {}, QStringLiteral("Контроллер не ответил. Проверь адрес и что он включён.")},
        {ErrorKind::addressMissing,
         {},
         QStringLiteral("Введи адрес или имя контроллера: например, 192.168.0.220 или wb-AB12CD34.local.")},
        {ErrorKind::addressUnreadable, QStringLiteral("192.168.0"),
         QStringLiteral("«192.168.0» — не адрес и не имя контроллера. Адрес пишется так: 192.168.0.220, имя — так: "
                        "wb-AB12CD34.local.")},
        {ErrorKind::nameNotFound, QStringLiteral("wb-AB12CD34.local"),
         QStringLiteral("Контроллер с именем wb-AB12CD34.local не нашёлся в этой сети. Проверь имя или введи его "
                        "адрес в виде 192.168.0.220.")},
        {ErrorKind::portUnreadable, {}, QStringLiteral("Проверь SSH-порт. Обычно это 22.")},
        {ErrorKind::interfacesUnreadable, QStringLiteral("no permission"),
         QStringLiteral("Не получилось узнать сети этого компьютера (no permission). Введи адрес контроллера "
                        "вручную.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.kind));
        // Words that once chose the sentence ("refused", "timeout", "auth") change nothing now.
        const QeloError error(c.kind, QStringLiteral("Connection refused: timeout during auth"), c.detail);
        EXPECT_EQ(friendlySshError(error), c.message);
        EXPECT_FALSE(c.message.contains(QLatin1String("Bad state")));
        EXPECT_EQ(isAuthFailure(error), c.kind == ErrorKind::loginRefused);
        // The vendor's and the probe's sentences are theirs by name too; each words any other kind
        // as friendlySshError does.
        EXPECT_EQ(friendlyVendorError(error), c.message);
        EXPECT_EQ(friendlyProbeError(error), c.message);
    }
    // Only an error of no known kind shows its own text, with its letter case kept.
    EXPECT_EQ(friendlySshError(QeloError(QStringLiteral("Some ODD Error"))),
              QStringLiteral("Не удалось подключиться: Some ODD Error"));
    EXPECT_FALSE(isAuthFailure(QeloError(QStringLiteral("All authentication methods failed"))));
}

// A refused login names no password: the factory one is a setting that may hold a vendor's secret.
TEST(ErrorMessages, ARefusedLoginNamesNoPassword)
{
    const QString sentence =
        friendlySshError(QeloError(ErrorKind::loginRefused, QStringLiteral("All authentication methods failed")));
    EXPECT_EQ(sentence, refusedLogin);
    EXPECT_FALSE(sentence.contains(InstallerSettings().factoryPassword));
}

using Op = InstallerOperation;

// ---- Report ----------------------------------------------------------------------------------

std::chrono::system_clock::time_point localTime(QDate date, QTime time, int micros = 0)
{
    const qint64 ms = QDateTime(date, time).toMSecsSinceEpoch();
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)) + std::chrono::microseconds(micros);
}

TEST(ReportTime, MicrosecondsOnlyWhenNotZero)
{
    const QDate day(2024, 3, 5);
    struct Case {
        QTime time;
        int micros;
        const char *report;
        const char *stamp;
    };
    const Case cases[] = {
        {QTime(14, 7, 9, 0), 0, "2024-03-05 14:07:09.000", "2024-03-05T14-07-09"},
        {QTime(14, 7, 9, 45), 0, "2024-03-05 14:07:09.045", "2024-03-05T14-07-09"},
        {QTime(14, 7, 9, 45), 7, "2024-03-05 14:07:09.045007", "2024-03-05T14-07-09"},
        {QTime(0, 0, 0, 999), 999, "2024-03-05 00:00:00.999999", "2024-03-05T00-00-00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        const auto time = localTime(day, c.time, c.micros);
        EXPECT_EQ(reportTime(time), QString::fromLatin1(c.report));
        EXPECT_EQ(fileStamp(time), QString::fromLatin1(c.stamp));
    }
}

// The sample controller of the screens' tests, its gateway running but not connected to the
// hardware.
ControllerInfo checkedInfo()
{
    ControllerInfo info = test::samples::healthyInfo();
    info.gatewayHealthy = false;
    return info;
}

class Report : public ::testing::Test {
protected:
    InstallerControllerSeam make(std::optional<ControllerInfo> info, const QString &log)
    {
        InstallerSettings settings;
        settings.clock = [] {
            return localTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45), 120);
        };
        controller = std::make_unique<InstallerController>(settings);
        InstallerControllerSeam seam(*controller);
        seam.setSelected(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
        seam.setInfo(std::move(info));
        seam.setLog(log);
        return seam;
    }
    std::unique_ptr<InstallerController> controller;
};

TEST_F(Report, SeventeenLinesWithTheFactsAndTheWholeLog)
{
    const QString log = QStringLiteral("QELO_STEP=controller\nстрока 2\r\nQELO_ERROR=нет\n");
    const QString report = make(checkedInfo(), log).report(Op::update, false, QStringLiteral("Причина."));
    EXPECT_EQ(report,
              QStringLiteral("QELO Installer\n"
                             "Дата: 2024-03-05 14:07:09.045120\n"
                             "Действие: Обновить Gateway\n"
                             "Результат: ошибка\n"
                             "Сообщение: Причина.\n"
                             "\n"
                             "Контроллер: wirenboard-AB12CD34 (127.0.0.1)\n"
                             "Модель: Wiren Board 8\n"
                             "Серийный номер: AB12CD34\n"
                             "Версия WB: wb-2407\n"
                             "Gateway: Запущен, но не подключён к оборудованию, версия 1.8.2 (3f9c2a7d41e0)\n"
                             "MQTT: работает\n"
                             "Копии: 3, свежая: qelo-manual-20250305-0907.tgz\n"
                             "Свободно на диске: 1.2 ГБ\n"
                             "\n"
                             "--- инженерный лог ---\n")
                  + log);
}

TEST_F(Report, LabelsAndGatewayStates)
{
    struct Case {
        Op operation;
        bool success;
        const char *label;
        bool installed, active, healthy;
        const char *state;
    };
    const Case cases[] = {
        {Op::install, true, "Установить QELO Gateway", false, false, false, "Не установлен"},
        {Op::update, true, "Обновить Gateway", true, false, true, "Установлен, но остановлен"},
        {Op::restore, false, "Восстановить из копии", true, true, false, "Запущен, но не подключён к оборудованию"},
        {Op::backup, true, "Создать резервную копию", true, true, true, "Работает"},
        {Op::remove, true, "Удалить QELO Gateway", false, true, true, "Не установлен"},
        {Op::restart, true, "Перезапустить Gateway", true, true, true, "Работает"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ControllerInfo info = checkedInfo();
        info.gatewayInstalled = c.installed;
        info.gatewayActive = c.active;
        info.gatewayHealthy = c.healthy;
        const QStringList lines =
            make(info, QString()).report(c.operation, c.success, QString()).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 17);
        EXPECT_EQ(lines[2], QStringLiteral("Действие: ") + QString::fromUtf8(c.label));
        EXPECT_EQ(lines[3], c.success ? QStringLiteral("Результат: успешно") : QStringLiteral("Результат: ошибка"));
        EXPECT_TRUE(lines[10].startsWith(QStringLiteral("Gateway: ") + QString::fromUtf8(c.state)
                                         + QStringLiteral(", версия ")));
    }
}

// A report made from the controller's record of an operation: saved later than the operation
// ran, it says when it was saved and when the operation started and ended (an end the record does
// not hold, as after an interruption, is a dash). A placeholder version reads in a small letter.
TEST_F(Report, FromARunsRecordItSaysWhenTheOperationRan)
{
    ControllerInfo info = checkedInfo();
    info.gatewayInstalled = false;
    info.gatewayVersion = QStringLiteral("Не установлена");
    info.gatewayRevision.clear();
    info.backupCount = 0;
    const QDateTime started(QDate(2024, 3, 5), QTime(13, 58, 2));
    const QDateTime ended(QDate(2024, 3, 5), QTime(14, 1, 30));
    const auto time = localTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45), 0);
    const QStringList lines = reportHead(Op::install, true, QStringLiteral("Готово."), info,
                                         QStringLiteral("127.0.0.1"), time, RunTimes{started, ended})
                                  .split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines.mid(0, 5),
              (QStringList{"QELO Installer", "Отчёт сохранён: 2024-03-05 14:07:09.045",
                           "Операция начата: 2024-03-05 13:58:02", "Операция закончена: 2024-03-05 14:01:30",
                           "Действие: Установить QELO Gateway"}));
    EXPECT_EQ(lines[12], QStringLiteral("Gateway: Не установлен, версия не установлена ()"));
    EXPECT_EQ(lines[14], QStringLiteral("Копии: нет"));

    const QStringList interrupted =
        reportHead(Op::update, false, QString(), info, QStringLiteral("127.0.0.1"), time, RunTimes{started, {}})
            .split(QLatin1Char('\n'));
    EXPECT_EQ(interrupted[3], QStringLiteral("Операция закончена: —"));
}

// The message of a report made from a run's record names how the run ended, for every ending
// the record can hold (a stopped run once read "Операция завершилась с кодом stopped.").
TEST(RunRecordReport, ItsMessageNamesHowTheRunEnded)
{
    const struct {
        const char *status;
        const char *message;
        const char *said;
    } cases[] = {
        {"0", "", "Gateway обновлён."},
        {"interrupted", "",
         "Операция прервалась на контроллере, не дойдя до конца: похоже, он перезагрузился или её процесс "
         "остановили."},
        {"stopped", "", "Операцию остановили по твоей просьбе, не дав ей дойти до конца."},
        {"notstarted", "",
         "Операция не началась: сценарий дошёл до контроллера не целиком, поэтому на нём ничего не запущено и "
         "ничего не изменилось."},
        {"unknown", "",
         "Чем закончилась операция, узнать не удалось: её запись на контроллере не читается (так бывает, если "
         "питание пропало сразу после её конца)."},
        {"4", "Новая версия не подключилась к оборудованию.", "Новая версия не подключилась к оборудованию."},
        {"3", "", "Операция завершилась с кодом 3."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        LastRun run;
        run.id = QStringLiteral("20261217-140300-0a1b2c");
        run.operation = QStringLiteral("update");
        run.status = QString::fromLatin1(c.status);
        run.message = QString::fromUtf8(c.message);
        EXPECT_EQ(lastRunReportMessage(run, Op::update), QString::fromUtf8(c.said));
    }
}

// A removal whose verification failed leaves no facts; an empty log ends the report with the
// heading and a line feed.
TEST_F(Report, NoFactsAndAnEmptyLog)
{
    const QString report = make(std::nullopt, QString()).report(Op::remove, true, QStringLiteral("Удалён."));
    const QStringList lines = report.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[6], QStringLiteral("Контроллер: 127.0.0.1 (127.0.0.1)"));
    EXPECT_EQ(lines[7], QStringLiteral("Модель: —"));
    EXPECT_EQ(lines[8], QStringLiteral("Серийный номер: —"));
    EXPECT_EQ(lines[9], QStringLiteral("Версия WB: —"));
    EXPECT_EQ(lines[10], QStringLiteral("Gateway: —, версия — ()"));
    EXPECT_EQ(lines[11], QStringLiteral("MQTT: не найден"));
    EXPECT_EQ(lines[12], QStringLiteral("Копии: —"));
    EXPECT_EQ(lines[13], QStringLiteral("Свободно на диске: —"));
    EXPECT_TRUE(report.endsWith(QStringLiteral("--- инженерный лог ---\n")));
}

} // namespace
} // namespace qelo
