// What an operation shows and writes that follows from text alone: the rows of each operation,
// how output moves them, and the report's lines.

#include "core/installer_controller.h"
#include "core/installer_controller_rows.h"
#include "core/installer_controller_seam.h"
#include "core/operation_table.h"

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

using Op = InstallerOperation;
using S = RunStepState;

QStringList keysOf(const QList<ProgressStep> &steps)
{
    QStringList keys;
    for (const ProgressStep &step : steps)
        keys.append(step.key);
    return keys;
}

TEST(OperationRows, EachOperationHasItsRowsAllWaiting)
{
    struct Case {
        Op operation;
        QStringList keys;
        QString applyTitle;
    };
    const Case cases[] = {
        {Op::install, {"controller", "download", "apply", "verify"}, "Устанавливаем Gateway"},
        {Op::update, {"controller", "download", "backup", "apply", "verify"}, "Обновляем Gateway"},
        {Op::restore, {"controller", "download", "backup", "apply", "verify"}, "Возвращаем состояние из копии"},
        {Op::backup, {"controller", "backup", "apply", "verify"}, "Создаём копию"},
        {Op::remove, {"controller", "download", "backup", "apply", "verify"}, "Удаляем QELO"},
        {Op::restart, {"controller", "apply", "verify"}, "Перезапускаем Gateway"},
    };
    // Every row of the operation table, none left out.
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case &k) { return k.operation == row.operation; });
        ASSERT_NE(c, std::end(cases)) << "no rows written down for this operation";
        const QList<ProgressStep> steps = _stepsFor(c->operation);
        EXPECT_EQ(keysOf(steps), c->keys);
        for (const ProgressStep &step : steps)
            EXPECT_EQ(step.state, S::waiting) << step.key.toStdString();
        EXPECT_EQ(steps.first().title, QStringLiteral("Проверяем контроллер"));
        EXPECT_EQ(steps.last().title, QStringLiteral("Проверяем связь с оборудованием"));
        EXPECT_EQ(steps[steps.size() - 2].title, c->applyTitle);
        if (c->keys.contains(QStringLiteral("download"))) {
            EXPECT_EQ(steps[1].title, QStringLiteral("Скачиваем официальный установщик"));
        }
        if (c->keys.contains(QStringLiteral("backup"))) {
            EXPECT_EQ(steps[c->keys.indexOf(QStringLiteral("backup"))].title,
                      QStringLiteral("Сохраняем резервную копию"));
        }
    }
}

// Rows before any output: apply running as the runner leaves it, backup still waiting so that
// every move of it shows.
class Markers : public ::testing::Test {
protected:
    void start(Op operation)
    {
        seam.setSteps(_stepsFor(operation));
        seam.setStep(QStringLiteral("apply"), S::running);
    }
    std::optional<S> state(const char *key) const { return controller.steps()->stateOf(QString::fromLatin1(key)); }

    InstallerController controller;
    InstallerControllerSeam seam{controller};
};

TEST_F(Markers, PiecesMoveTheBackupAndApplyRows)
{
    struct Case {
        const char *name;
        Op operation;
        QStringList pieces;
        std::optional<S> backup;
        std::optional<S> apply;
    };
    const Case cases[] = {
        {"backup marker", Op::update, {"QELO_STEP=controller\nQELO_STEP=backup\n"}, S::running, S::running},
        {"then the update marker",
         Op::update,
         {"QELO_STEP=backup\n", "tar ok\nQELO_STEP=update\n"},
         S::done,
         S::running},
        {"both kinds in one piece", Op::restore, {"QELO_STEP=restore\nQELO_STEP=backup\n"}, S::done, S::running},
        {"in the middle of a line", Op::remove, {"…now QELO_STEP=remove…"}, S::done, S::running},
        {"split between two pieces",
         Op::update,
         {"QELO_STEP=back", "up\nQELO_STEP=upd", "ate\n"},
         S::waiting,
         S::running},
        {"install has no backup row",
         Op::install,
         {"QELO_STEP=backup\n", "QELO_STEP=install\n"},
         std::nullopt,
         S::running},
        {"the backup script's own markers",
         Op::backup,
         {"QELO_STEP=controller\n", "QELO_STEP=backup\n", "QELO_BACKUP=/root/x.tgz\nQELO_DONE=ok\n"},
         S::done,
         S::running},
        // The remove wrapper's copy is made before the installer names its removal.
        {"the remove wrapper's copy",
         Op::remove,
         {"QELO_STEP=controller\nQELO_STEP=backup\n", "QELO_BACKUP=/root/qelo-gateway-before-remove.tgz\n"},
         S::done,
         S::running},
        {"a copy made and the step begun in one piece",
         Op::update,
         {"QELO_STEP=backup\nQELO_BACKUP=/x\n"},
         S::done,
         S::running},
        {"only other markers", Op::update, {"QELO_DONE=y\nQELO_ERROR=z\nqelo_step=update\n"}, S::waiting, S::running},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.operation);
        for (const QString &piece : c.pieces)
            seam.consume(piece);
        EXPECT_EQ(state("backup"), c.backup);
        EXPECT_EQ(state("apply"), c.apply);
        EXPECT_EQ(state("controller"), S::waiting); // markers never touch the other rows
        EXPECT_EQ(state("verify"), S::waiting);
    }
}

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
        EXPECT_EQ(_reportTime(time), QString::fromLatin1(c.report));
        EXPECT_EQ(_fileStamp(time), QString::fromLatin1(c.stamp));
    }
}

ControllerInfo checkedInfo()
{
    ControllerInfo info;
    info.ip = QStringLiteral("127.0.0.1");
    info.hostname = QStringLiteral("wb-7A2KX4C1");
    info.model = QStringLiteral("Wiren Board 7.4.1");
    info.serial = QStringLiteral("7A2KX4C1");
    info.wbVersion = QStringLiteral("2024.10.3");
    info.gatewayInstalled = true;
    info.gatewayActive = true;
    info.gatewayHealthy = false;
    info.gatewayVersion = QStringLiteral("1.4.2");
    info.gatewayRevision = QStringLiteral("r2024.11.5-7f3c2a1");
    info.mqttActive = true;
    info.backupCount = 2;
    info.backupLatest = QStringLiteral("qelo-gateway-manual-20241120-074411.tgz");
    info.freeDisk = QStringLiteral("3.1 ГБ");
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
                             "Контроллер: wb-7A2KX4C1 (127.0.0.1)\n"
                             "Модель: Wiren Board 7.4.1\n"
                             "Серийный номер: 7A2KX4C1\n"
                             "Версия WB: 2024.10.3\n"
                             "Gateway: Запущен, но не подключён к оборудованию, версия 1.4.2 (r2024.11.5-7f3c2a1)\n"
                             "MQTT: работает\n"
                             "Копии: 2, свежая: qelo-gateway-manual-20241120-074411.tgz\n"
                             "Свободно на диске: 3.1 ГБ\n"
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
    const QStringList lines = _reportHead(Op::install, true, QStringLiteral("Готово."), info,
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
        _reportHead(Op::update, false, QString(), info, QStringLiteral("127.0.0.1"), time, RunTimes{started, {}})
            .split(QLatin1Char('\n'));
    EXPECT_EQ(interrupted[3], QStringLiteral("Операция закончена: —"));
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
} // namespace qelo::test
