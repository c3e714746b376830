#include "core/installer_controller_rows.h"

#include "core/operation_table.h"
#include "core/user_texts.h"

#include <algorithm>

namespace qelo {

namespace {

const QString kStepMarker = QStringLiteral("QELO_STEP=");
const QString kBackupMarker = QStringLiteral("QELO_BACKUP=");

// The change itself began: the installer names the operation it carries out.
bool isApplyStep(QStringView step)
{
    const QList<OperationDescriptor> &table = operationTable();
    return std::any_of(table.cbegin(), table.cend(), [step](const OperationDescriptor &row) {
        return !row.applyMarker.isEmpty() && step.startsWith(row.applyMarker);
    });
}

} // namespace

QList<ProgressStep> _stepsFor(InstallerOperation operation, bool again)
{
    const OperationDescriptor &row = describe(operation);
    QList<ProgressStep> steps{{kControllerStep, stepTitle(kControllerStep)}};
    if (row.downloadsInstaller)
        steps.append({kDownloadStep, stepTitle(kDownloadStep)});
    if (row.backsUpFirst)
        steps.append({kBackupStep, stepTitle(kBackupStep)});
    steps.append({kApplyStep, again && !row.againApplyStep.isEmpty() ? row.againApplyStep : row.applyStep});
    steps.append({kVerifyStep, stepTitle(kVerifyStep)});
    return steps;
}

StepMarks _stepMarksIn(QStringView piece)
{
    // One pass over the piece finds every marker in it. Both begin with a letter that is rare in
    // output, and a search for one letter is much faster than one for a word: megabytes pass
    // through here.
    StepMarks marks;
    const QChar first = kStepMarker.front();
    for (qsizetype at = piece.indexOf(first); at >= 0; at = piece.indexOf(first, at + 1)) {
        const QStringView rest = piece.sliced(at);
        if (rest.startsWith(kStepMarker)) {
            const QStringView step = rest.sliced(kStepMarker.size());
            marks.backup = marks.backup || step.startsWith(u"backup");
            marks.apply = marks.apply || isApplyStep(step);
        } else if (rest.startsWith(kBackupMarker)) {
            // The remove wrapper's copy is done before the installer names its removal: the
            // copy's own line says so, whoever made it.
            marks.backupMade = true;
        }
    }
    return marks;
}

} // namespace qelo
