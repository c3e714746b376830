#pragma once

#include "core/errors.h"
#include "core/models.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace qelo {

// The one place of what the core writes for a person to read, all of it Russian: every error's
// sentence, by its kind; the few fixed texts of the check, the run and the operation; and the
// report's text. None of them names a password, the factory one included. What an operation
// says of itself (its card, its rows, its success) stands in its row of the operation table,
// and the words of a controller's facts (a gateway's state, the probe's placeholders) in the
// facts' model.

// ---- Errors, by kind --------------------------------------------------------------------------

// The sentence for any error: of a run (the SSH server's and the run's kinds are worded here), of
// the work around it (the vendor's and the probe's kinds, by their own functions below), or of
// what the person typed.
QString friendlySshError(const QeloError &error);
// A download of the vendor's installer that failed (the vendor… kinds).
QString friendlyVendorError(const QeloError &error);
// An answer of the controller that is not the probe's whole answer.
QString friendlyProbeError(const QeloError &error);

// True when the controller refused the user name or password: the silent check then asks the
// user for a password instead of showing an error.
bool isAuthFailure(const QeloError &error);
// An error about the typed address or name, which an emptied address box takes with it.
bool isAddressError(ErrorKind kind);

// ---- The check's log --------------------------------------------------------------------------

QString tryingFactoryPasswordLine(const QString &ip);
QString connectingLine(const QString &ip);
QString factoryPasswordRefusedLine();
// The technical account of a failure, whose sentence the user reads elsewhere.
QString technicalCauseLine(const QString &text);

// ---- An operation and its run -----------------------------------------------------------------

// The fixed titles of the progress rows every operation shares ("controller", "download",
// "backup", "verify"); the "apply" row's title is its operation's own.
QString stepTitle(const QString &key);
// A failure's title, and its message, which opens with the operation that failed in its own
// words (`label`).
QString failureTitle();
QString operationFailedMessage(const QString &label, const QString &message);
// The operation's work was done, but the controller could not be read after it (`why`: the
// failure's sentence).
QString unverifiedMessage(const QString &why);
// The probe after an operation contradicts it (`fact`: which fact, in words), for the log.
QString verificationFailedLine(const QString &fact);
// The run was cut short on the controller (`cutShort`: its sentence); the controller was read
// again after it, or could not be (`why`: the failure's sentence).
QString cutShortMessage(const QString &cutShort, const std::optional<QString> &unreadBecause);
// The run goes on on the controller while the application no longer follows it; `why` it cannot
// follow it, when that is not its own choice.
QString stillRunningTitle();
QString stillRunningMessage(const std::optional<QString> &why);
// The person asked to stop the run.
QString stoppingRunLine();
// Another run holds the controller: which operation (its label, when it is one of ours) and
// since when (invalid when not known), as the refusal's sentence names it.
QString busyHolder(const std::optional<QString> &label, const QDateTime &started);

// ---- The controller's record of its last run --------------------------------------------------

// One line about it: what, when, and how it ended ("Последняя операция: «Обновить Gateway»,
// 17.12.2026 14:03 — прошла успешно."); empty when there was none.
QString lastRunSummary(const LastRun &run);
// The "Сообщение" of a report made from that record of an ended `operation`: a success in its
// own words, a failure as its kind says it.
QString lastRunReportMessage(const LastRun &run, InstallerOperation operation);

// ---- The report -------------------------------------------------------------------------------

// A report's time: date, time and milliseconds, and the microseconds only when not zero.
QString reportTime(std::chrono::system_clock::time_point time);
// The time in a report file's name: 2024-03-05T14-07-09.
QString fileStamp(std::chrono::system_clock::time_point time);
// The file's name: QELO-отчёт-2024-03-05T14-07-09.txt.
QString reportFileName(std::chrono::system_clock::time_point time);
// The report without its log, which follows it: the outcome, then the facts of the controller at
// `ip` (none when they could not be read), dated `time`. A report made from the controller's
// record of an operation (`ran`) is saved later than the operation ran: it says when it was
// saved and when the operation started and ended.
QString reportHead(InstallerOperation operation, bool success, const QString &message,
                   const std::optional<ControllerInfo> &info, const QString &ip,
                   std::chrono::system_clock::time_point time, const std::optional<RunTimes> &ran = std::nullopt);

// ---- The engineering log ----------------------------------------------------------------------

// Where the log in memory left `omitted` characters out.
QString logCutNotice(qsizetype omitted);

} // namespace qelo
