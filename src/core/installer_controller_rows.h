#pragma once

#include "core/models.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace qelo {

// An operation's progress rows, and the markers in its script's output that move them.

// The keys of the progress rows.
inline const QString kControllerStep = QStringLiteral("controller");
inline const QString kDownloadStep = QStringLiteral("download");
inline const QString kBackupStep = QStringLiteral("backup");
inline const QString kApplyStep = QStringLiteral("apply");
inline const QString kVerifyStep = QStringLiteral("verify");

// The rows of an operation, in order, all waiting (its own rows are in the operation table);
// `again` when it puts the installed version in again.
QList<ProgressStep> _stepsFor(InstallerOperation operation, bool again = false);

// The rows that the step markers in one piece of output start. A marker split between two
// pieces is not seen; scripts print each with one echo.
struct StepMarks {
    bool backup = false; // the backup began
    bool backupMade = false; // a copy was made ("QELO_BACKUP="): the backup is done
    bool apply = false; // the change itself began, so any backup before it is done
};
StepMarks _stepMarksIn(QStringView piece);

} // namespace qelo
