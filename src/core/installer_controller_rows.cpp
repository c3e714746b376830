#include "core/installer_controller_rows.h"

#include "core/operation_table.h"
#include "core/text_rules.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace qelo {

namespace {

const QString kStepMarker = QStringLiteral("QELO_STEP=");
const QString kBackupMarker = QStringLiteral("QELO_BACKUP=");
const QString kNone = QStringLiteral("—");

// The change itself began: the installer names the operation it carries out.
bool isApplyStep(QStringView step)
{
    const QList<OperationDescriptor> &table = operationTable();
    return std::any_of(table.cbegin(), table.cend(), [step](const OperationDescriptor &row) {
        return !row.applyMarker.isEmpty() && step.startsWith(row.applyMarker);
    });
}

} // namespace

QString _lastRunSummary(const LastRun &run)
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

QList<ProgressStep> _stepsFor(InstallerOperation operation)
{
    const OperationDescriptor &row = describe(operation);
    QList<ProgressStep> steps{{kControllerStep, QStringLiteral("Проверяем контроллер")}};
    if (row.downloadsInstaller)
        steps.append({kDownloadStep, QStringLiteral("Скачиваем официальный установщик")});
    if (row.backsUpFirst)
        steps.append({kBackupStep, QStringLiteral("Сохраняем резервную копию")});
    steps.append({kApplyStep, row.applyStep});
    steps.append({kVerifyStep, QStringLiteral("Проверяем связь с оборудованием")});
    return steps;
}

StepMarks _stepMarksIn(QStringView piece)
{
    // One pass over the piece finds every marker in it. Its first letter is rare in output, and
    // a search for one letter is much faster than one for a word: megabytes pass through here.
    StepMarks marks;
    const QChar first = kStepMarker.front();
    for (qsizetype at = piece.indexOf(first); at >= 0; at = piece.indexOf(first, at + 1)) {
        if (!piece.sliced(at).startsWith(kStepMarker))
            continue;
        const QStringView step = piece.sliced(at + kStepMarker.size());
        marks.backup = marks.backup || step.startsWith(u"backup");
        marks.apply = marks.apply || isApplyStep(step);
    }
    // The remove wrapper's copy is done before the installer names its removal: the copy's own
    // line says so, whoever made it.
    marks.backupMade = piece.contains(kBackupMarker);
    return marks;
}

QString _reportTime(std::chrono::system_clock::time_point time)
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

QString _fileStamp(std::chrono::system_clock::time_point time)
{
    QString stamp = _reportTime(time);
    stamp.replace(QLatin1Char(' '), QLatin1Char('T'));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return stamp.left(stamp.indexOf(QLatin1Char('.')));
}

QString _reportHead(InstallerOperation operation, bool success, const QString &message,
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

    QStringList dates{QStringLiteral("Дата: ") + _reportTime(time)};
    if (ran)
        dates = QStringList{QStringLiteral("Отчёт сохранён: ") + _reportTime(time),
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

} // namespace qelo
