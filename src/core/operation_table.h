#pragma once

#include "core/models.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace qelo {

// Everything that differs from one operation to the next stands in its row of the operation
// table: what the user reads of it (its card, its confirmation, its success), the rows of its
// progress, the script it runs with its arguments, and how its outcome is verified. The
// controller, the report, the screens and the tests all read it from here: a new operation is its
// value of InstallerOperation, its row, and the script of ours it runs (a file of scripts/).

// How a fresh probe after the operation tells whether it succeeded.
enum class Verification {
    gatewayHealthy, // the gateway runs and reaches the hardware
    gatewayGone, // the gateway is no longer on the controller
    healthShown, // it succeeded whatever the gateway's health, which the verify row shows
};

// When the controller screen offers the operation.
enum class Offer {
    withoutGateway, // nothing is installed yet
    withGateway, // the gateway is installed
    withBackups, // the gateway is installed and at least one backup is on the controller
};

// What the probe after an operation found against it.
struct VerificationFinding {
    QString fact; // which fact failed, in words, for the engineering log
    QString message; // what the user reads of it
};

struct OperationDescriptor {
    Q_GADGET
    Q_PROPERTY(qelo::InstallerOperation operation MEMBER operation CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString label MEMBER label CONSTANT)
    Q_PROPERTY(QString icon MEMBER icon CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString newerDescription MEMBER newerDescription CONSTANT)
    Q_PROPERTY(bool destructive MEMBER destructive CONSTANT)
    Q_PROPERTY(bool cautious MEMBER cautious CONSTANT)
    Q_PROPERTY(QString confirmTitle MEMBER confirmTitle CONSTANT)
    Q_PROPERTY(QString confirmText MEMBER confirmText CONSTANT)
    Q_PROPERTY(bool choosesBackup MEMBER choosesBackup CONSTANT)
    Q_PROPERTY(bool replacesVersion MEMBER replacesVersion CONSTANT)
    Q_PROPERTY(QString againTitle MEMBER againTitle CONSTANT)
    Q_PROPERTY(QString againText MEMBER againText CONSTANT)
    Q_PROPERTY(QString runningTitle MEMBER runningTitle CONSTANT)
    Q_PROPERTY(QString againRunningTitle MEMBER againRunningTitle CONSTANT)
    Q_PROPERTY(QString localPageNote MEMBER localPageNote CONSTANT)
public:
    InstallerOperation operation = InstallerOperation::install;
    // Its name in the run's record on the controller ("update"), and in its card's object name.
    QString name;
    // What the user calls it ("Обновить Gateway"): its card's title, the report, the last run.
    QString label;
    // Its card: a glyph of the icon font, and what it does. When the cloud publishes a newer
    // version, a card with a newerDescription shows that one instead and is emphasised.
    QString icon;
    QString description;
    QString newerDescription;
    // A card and confirmation in the colour of danger (it takes something away), or of caution
    // (it turns the home back).
    bool destructive = false;
    bool cautious = false;
    QString confirmTitle;
    QString confirmText;
    // Its confirmation lists the backups to choose from, and the chosen one is its argument.
    bool choosesBackup = false;
    Offer offer = Offer::withGateway;
    // It puts the version the cloud publishes in place of the installed one: its confirmation
    // names both, and the probe after it must find the cloud's.
    bool replacesVersion = false;
    // For an operation that replaces the version, its confirmation when the cloud publishes the
    // version already installed: the same version is put in again. What the running screen,
    // its progress row and the completion screen then say instead of runningTitle, applyStep and
    // successTitle.
    QString againTitle;
    QString againText;
    QString againRunningTitle;
    QString againApplyStep;
    QString againSuccessTitle;
    // The running screen's title while it runs ("Обновляем Gateway").
    QString runningTitle;
    // The completion screen's note under the gateway's local page after it succeeded.
    QString localPageNote;

    // Its progress: a backup row before the change, and the change's own row.
    bool backsUpFirst = true;
    QString applyStep;
    // The step the installer names when the change itself begins ("QELO_STEP=update"); empty
    // for a script of our own, which names none.
    QString applyMarker;

    // What it runs on the controller: the vendor's installer, downloaded first, as it is (no
    // script of ours) or in place of the line QELO_INSTALLER_TEXT of a script of ours that wraps
    // it; or a script of ours alone, which downloads nothing. A script of ours is named by its
    // file in scripts/ ("backup.sh").
    bool downloadsInstaller = true;
    QString script;
    // Its argument ("--update"), with "=" and the backup's name when one was chosen.
    QString argument;

    Verification verification = Verification::gatewayHealthy;
    // The failure when the probe after it contradicts it (for a verification other than
    // healthShown).
    QString unverifiedMessage;
    QString successTitle;
    // The success message for the facts read after it.
    QString (*successMessage)(const ControllerInfo &after) = nullptr;

    // The text it sends, given the installer downloaded for it (none when it downloads none).
    QString scriptText(const QString &installerText) const;
    QStringList argumentsFor(const std::optional<QString> &backupName) const;
    // Whether the probe's facts after it show that it did what it should.
    bool verifiedBy(const ControllerInfo &after) const;
    // The same, told: none when the facts after it show that it did what it should, else which
    // fact failed. `expectedVersion` is the cloud's version when known; it is held against the
    // facts only for an operation that replaces the version.
    std::optional<VerificationFinding> findingAgainst(const ControllerInfo &after,
                                                      const std::optional<QString> &expectedVersion) const;
    bool offeredFor(const ControllerInfo &info) const;
    // The same for a ControllerInfo value from QML; false for anything else.
    Q_INVOKABLE bool offeredFor(const QVariant &info) const;
};

// The table's row of one operation.
const OperationDescriptor &describe(InstallerOperation operation);
// Every row, in the order in which the controller screen offers the operations.
const QList<OperationDescriptor> &operationTable();
// The operation of a name in a run's record, if it is one of ours.
std::optional<InstallerOperation> operationNamed(const QString &name);

} // namespace qelo

Q_DECLARE_METATYPE(qelo::OperationDescriptor)
