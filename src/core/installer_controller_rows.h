#pragma once

#include "core/models.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace qelo {

// What an operation shows and writes that follows from text alone: its progress rows, the
// markers in the scripts' output that move them, and the lines of its report.

// The keys of the progress rows.
inline const QString kControllerStep = QStringLiteral("controller");
inline const QString kDownloadStep = QStringLiteral("download");
inline const QString kBackupStep = QStringLiteral("backup");
inline const QString kApplyStep = QStringLiteral("apply");
inline const QString kVerifyStep = QStringLiteral("verify");

// One line about the last operation the controller's record tells of: what, when, and how it
// ended ("Последняя операция: «Обновить Gateway», 17.12.2026 14:03 — прошла успешно.").
QString _lastRunSummary(const LastRun &run);

// The rows of an operation, in order, all waiting (its own rows are in the operation table).
QList<ProgressStep> _stepsFor(InstallerOperation operation);

// The rows that the step markers in one piece of output start. A marker split between two
// pieces is not seen; scripts print each with one echo.
struct StepMarks {
    bool backup = false; // the backup began
    bool backupMade = false; // a copy was made ("QELO_BACKUP="): the backup is done
    bool apply = false; // the change itself began, so any backup before it is done
};
StepMarks _stepMarksIn(QStringView piece);

// A report's time: date, time and milliseconds, and the microseconds only when not zero.
QString _reportTime(std::chrono::system_clock::time_point time);
// The time in a report file's name: 2024-03-05T14-07-09.
QString _fileStamp(std::chrono::system_clock::time_point time);

// The report without its log, which follows it: the outcome, then the facts of the controller
// at `ip` (none when they could not be read), dated `time`. A report made from the controller's
// record of an operation (`ran`) is saved later than the operation ran: it says when it was
// saved and when the operation started and ended.
QString _reportHead(InstallerOperation operation, bool success, const QString &message,
                    const std::optional<ControllerInfo> &info, const QString &ip,
                    std::chrono::system_clock::time_point time, const std::optional<RunTimes> &ran = std::nullopt);

} // namespace qelo
