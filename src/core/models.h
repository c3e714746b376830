#pragma once

#include "core/log_text.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace qelo {
Q_NAMESPACE

enum class InstallerPage { discovery, credentials, controller, running, complete };
Q_ENUM_NS(InstallerPage)

enum class InstallerOperation { install, update, restore, backup, remove, restart };
Q_ENUM_NS(InstallerOperation)

enum class RunStepState { waiting, running, done, failed };
Q_ENUM_NS(RunStepState)

// One host found by the scan, or the address the user typed.
struct ControllerCandidate {
    Q_GADGET
    Q_PROPERTY(QString ip MEMBER ip CONSTANT)
    Q_PROPERTY(bool gatewayPortOpen MEMBER gatewayPortOpen CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
public:
    QString ip;
    bool gatewayPortOpen = false;
    // Its name ("wb-4F2A9C11") once known: what a check read on it, or what the home's own name
    // server says of its address. Empty while nobody has said.
    QString name = {};
};

// One row of an operation's progress list; only its state ever changes.
struct ProgressStep {
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(qelo::RunStepState state MEMBER state CONSTANT)
public:
    QString key;
    QString title;
    RunStepState state = RunStepState::waiting;
};

// The outcome of one operation, made once at its end.
struct OperationResult {
    Q_GADGET
    Q_PROPERTY(bool success MEMBER success CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString report READ report CONSTANT)
public:
    bool success = false;
    QString title;
    QString message;
    // The report is its head (the outcome and the controller's facts) followed by the
    // engineering log. The two are joined only when the whole text is asked for: the log can run
    // to many megabytes, and its pieces are the controller's own, shared rather than copied.
    QString reportHead;
    LogText reportLog = {};

    QString report() const { return reportHead + reportLog.toString(); }
    bool hasReport() const { return !reportHead.isEmpty() || !reportLog.isEmpty(); }
};

// One backup archive on the controller, as one probe saw it.
struct BackupEntry {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QDateTime modified MEMBER modified CONSTANT)
    Q_PROPERTY(qint64 sizeBytes MEMBER sizeBytes CONSTANT)
    Q_PROPERTY(QString sizeLabel READ sizeLabel CONSTANT)
    Q_PROPERTY(QString reason READ reason CONSTANT)
public:
    QString name;
    QDateTime modified;
    qint64 sizeBytes = 0;

    // The size in mebibytes with one decimal digit, e.g. "5.3 МБ".
    QString sizeLabel() const;
    // Why the archive was made, as far as its name tells.
    QString reason() const;
};

// The last operation run on the controller, as its record there says (read by the probe). An
// empty id: no operation was ever run there by this application.
struct LastRun {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString operation MEMBER operation CONSTANT)
    Q_PROPERTY(QString arguments MEMBER arguments CONSTANT)
    Q_PROPERTY(QDateTime started MEMBER started CONSTANT)
    Q_PROPERTY(QDateTime ended MEMBER ended CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(qint64 logBytes MEMBER logBytes CONSTANT)
    Q_PROPERTY(qint64 ageSeconds MEMBER ageSeconds CONSTANT)
    Q_PROPERTY(bool exists READ exists CONSTANT)
    Q_PROPERTY(bool running READ running CONSTANT)
public:
    QString id;
    QString operation; // install, update, restore, backup or remove
    QString arguments; // the script's arguments, joined by blanks
    QDateTime started;
    QDateTime ended; // invalid while it runs
    // The exit status, "running", "interrupted", "notstarted", "stopped" (by the person) or
    // "unknown" (its record unreadable).
    QString status;
    QString message; // the failure message its script printed, if any
    qint64 logBytes = 0;
    // How long ago it started, by the controller's own count since its boot (a clock set
    // meanwhile does not change it); -1 when unknown (it began before the last boot).
    qint64 ageSeconds = -1;

    bool exists() const { return !id.isEmpty(); }
    bool running() const { return status == QLatin1String("running"); }
    bool interrupted() const { return status == QLatin1String("interrupted"); }
    bool stopped() const { return status == QLatin1String("stopped"); }
    bool neverStarted() const { return status == QLatin1String("notstarted"); }
    bool outcomeUnknown() const { return status == QLatin1String("unknown"); }
    bool succeeded() const { return status == QLatin1String("0"); }
};

// When an operation ran on the controller, as its record there says (an end not recorded is
// invalid).
struct RunTimes {
    QDateTime started;
    QDateTime ended;
};

// The facts of one probe: what the controller is and what is installed on it.
struct ControllerInfo {
    Q_GADGET
    Q_PROPERTY(QString ip MEMBER ip CONSTANT)
    Q_PROPERTY(QString hostname MEMBER hostname CONSTANT)
    Q_PROPERTY(QString model MEMBER model CONSTANT)
    Q_PROPERTY(QString serial MEMBER serial CONSTANT)
    Q_PROPERTY(QString wbVersion MEMBER wbVersion CONSTANT)
    Q_PROPERTY(bool gatewayInstalled MEMBER gatewayInstalled CONSTANT)
    Q_PROPERTY(bool gatewayActive MEMBER gatewayActive CONSTANT)
    Q_PROPERTY(bool gatewayHealthy MEMBER gatewayHealthy CONSTANT)
    Q_PROPERTY(QString gatewayVersion MEMBER gatewayVersion CONSTANT)
    Q_PROPERTY(QString gatewayRevision MEMBER gatewayRevision CONSTANT)
    Q_PROPERTY(QString gatewayVersionInLine READ gatewayVersionInLine CONSTANT)
    Q_PROPERTY(bool mqttActive MEMBER mqttActive CONSTANT)
    Q_PROPERTY(bool sprutFound MEMBER sprutFound CONSTANT)
    Q_PROPERTY(qint64 backupCount MEMBER backupCount CONSTANT)
    Q_PROPERTY(QString backupLatest MEMBER backupLatest CONSTANT)
    Q_PROPERTY(QString freeDisk MEMBER freeDisk CONSTANT)
    Q_PROPERTY(QString lanIp MEMBER lanIp CONSTANT)
    Q_PROPERTY(QList<qelo::BackupEntry> backups MEMBER backups CONSTANT)
    Q_PROPERTY(qelo::LastRun lastRun MEMBER lastRun CONSTANT)
    Q_PROPERTY(QString backupSummary READ backupSummary CONSTANT)
    Q_PROPERTY(QString gatewayState READ gatewayState CONSTANT)
    Q_PROPERTY(QString localUrl READ localUrl CONSTANT)
public:
    QString ip;
    QString hostname;
    QString model;
    QString serial;
    QString wbVersion;
    bool gatewayInstalled = false;
    bool gatewayActive = false;
    bool gatewayHealthy = false;
    QString gatewayVersion;
    QString gatewayRevision;
    bool mqttActive = false;
    bool sprutFound = false;
    qint64 backupCount = 0;
    QString backupLatest;
    QList<BackupEntry> backups;
    QString freeDisk;
    QString lanIp;
    LastRun lastRun;

    // The facts of one probe answer, already cut into its key map and backup list.
    static ControllerInfo fromProbe(const QString &address, const QMap<QString, QString> &values,
                                    const QList<BackupEntry> &backups);

    // The copies in a few words, after a label ("Копии: "): "нет", "3" or "3, свежая: NAME".
    QString backupSummary() const;
    // The version as it reads after "Версия: " mid-line: a placeholder ("Не установлена")
    // begins with a small letter there.
    QString gatewayVersionInLine() const;
    // The gateway's state in a few words ("Работает"), as the controller screen and the report
    // show it.
    QString gatewayState() const;
    // Whether the cloud publishes a revision other than the one running here.
    bool updateAvailable(const std::optional<QString> &remoteRevision) const;
    Q_INVOKABLE bool updateAvailable(const QVariant &remoteRevision) const;
    // The gateway's own web page, at the address this PC reached the controller at: the
    // controller's own outbound address (lanIp) may be one this PC cannot reach, as an LTE
    // modem's carrier address is.
    QString localUrl() const;
};

// Free space as df -h prints it ("80G", "1.2G", "512M") in the words of the screens ("80 ГБ");
// any other text as it is.
QString _diskSpaceLabel(const QString &printed);

// The key=value lines of a probe answer; a later line with the same key wins.
QMap<QString, QString> _parseProbe(QStringView output);
// Whether parsed lines are the probe's own answer, whole: only its marker line QELO_PROBE=1
// tells an answer that says nothing is installed from one that says nothing at all.
bool isProbeAnswer(const QMap<QString, QString> &values);
// The backup lines of a probe answer, in their order. Throws QeloError for a time beyond the
// range of a date.
QList<BackupEntry> _parseBackups(QStringView output);

} // namespace qelo

Q_DECLARE_METATYPE(qelo::ControllerCandidate)
Q_DECLARE_METATYPE(qelo::ProgressStep)
Q_DECLARE_METATYPE(qelo::OperationResult)
Q_DECLARE_METATYPE(qelo::BackupEntry)
Q_DECLARE_METATYPE(qelo::ControllerInfo)
Q_DECLARE_METATYPE(qelo::LastRun)
