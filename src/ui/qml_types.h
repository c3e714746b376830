#pragma once

// The core's types as QML sees them. The core itself stays free of QML: these declarations
// register its classes, value records and enumerations from here.

#include "core/installer_controller.h"
#include "core/list_models.h"
#include "core/models.h"
#include "core/operation_table.h"

#include <QtQml/qqml.h>

namespace qelo::qml {

// The application makes the one controller and hands it to the window; QML never makes one.
struct InstallerControllerForeign {
    Q_GADGET
    QML_FOREIGN(qelo::InstallerController)
    QML_NAMED_ELEMENT(InstallerController)
    QML_UNCREATABLE("The application hands the window its controller")
};

struct CandidateListForeign {
    Q_GADGET
    QML_FOREIGN(qelo::CandidateList)
    QML_ANONYMOUS
};

struct StepListForeign {
    Q_GADGET
    QML_FOREIGN(qelo::StepList)
    QML_ANONYMOUS
};

struct ControllerCandidateForeign {
    Q_GADGET
    QML_FOREIGN(qelo::ControllerCandidate)
    QML_VALUE_TYPE(controllerCandidate)
};

struct ProgressStepForeign {
    Q_GADGET
    QML_FOREIGN(qelo::ProgressStep)
    QML_VALUE_TYPE(progressStep)
};

struct OperationResultForeign {
    Q_GADGET
    QML_FOREIGN(qelo::OperationResult)
    QML_VALUE_TYPE(operationResult)
};

struct BackupEntryForeign {
    Q_GADGET
    QML_FOREIGN(qelo::BackupEntry)
    QML_VALUE_TYPE(backupEntry)
};

struct LastRunForeign {
    Q_GADGET
    QML_FOREIGN(qelo::LastRun)
    QML_VALUE_TYPE(lastRun)
};

struct ControllerInfoForeign {
    Q_GADGET
    QML_FOREIGN(qelo::ControllerInfo)
    QML_VALUE_TYPE(controllerInfo)
};

struct ScreenPaceForeign {
    Q_GADGET
    QML_FOREIGN(qelo::ScreenPace)
    QML_VALUE_TYPE(screenPace)
};

struct OperationDescriptorForeign {
    Q_GADGET
    QML_FOREIGN(qelo::OperationDescriptor)
    QML_VALUE_TYPE(operationDescriptor)
};

// The operation table, which the screens read instead of keeping texts of their own: every row
// in the order of the controller screen's cards, and the row of one operation.
class OperationTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Operations)
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ all CONSTANT)

public:
    QVariantList all() const
    {
        QVariantList rows;
        for (const OperationDescriptor &row : operationTable())
            rows.append(QVariant::fromValue(row));
        return rows;
    }
    Q_INVOKABLE qelo::OperationDescriptor of(qelo::InstallerOperation operation) const { return describe(operation); }
};

// InstallerPage, InstallerOperation and RunStepState, read as Qelo.InstallerPage.discovery.
// Only so: unscoped, InstallerPage.running and RunStepState.running would be one name, Qelo.running.
class QeloEnumerations : public QObject {
    Q_OBJECT
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
    QML_NAMED_ELEMENT(Qelo)
    QML_UNCREATABLE("Qelo holds enumerations only")
    QML_EXTENDED_NAMESPACE(qelo)
};

// ErrorKind, read as QeloErrors.ErrorKind.hostKeyChanged: the screens decide by an error's kind.
class QeloErrorKinds : public QObject {
    Q_OBJECT
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")
    QML_NAMED_ELEMENT(QeloErrors)
    QML_UNCREATABLE("QeloErrors holds enumerations only")
    QML_EXTENDED_NAMESPACE(qelo::kinds)
};

} // namespace qelo::qml
