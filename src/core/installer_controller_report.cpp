// The report of an operation as this controller writes it, and saving it where the user keeps
// documents; its text is that of user_texts.h.
#include "core/installer_controller.h"

#include "core/operation_table.h"
#include "core/platform_files.h"
#include "core/user_texts.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QStringView>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Q_LOGGING_CATEGORY(lcReport, "qelo.report", QtWarningMsg)

namespace qelo {

namespace {

// Writes the text as UTF-8 a piece at a time, so that a long log is never held twice; a piece
// never ends between the two halves of a surrogate pair. A failed write stays in the writer,
// whose commit then gives it.
void writeUtf8(platform::AtomicFileWriter &file, QStringView text)
{
    constexpr qsizetype kPiece = 1 << 20;
    while (!text.isEmpty()) {
        qsizetype length = std::min(kPiece, text.size());
        if (length < text.size() && text[length - 1].isHighSurrogate())
            --length;
        if (!file.write(text.first(length).toUtf8()))
            return;
        text = text.sliced(length);
    }
}

// Writes the whole file or nothing: a half-written report never replaces a good one.
std::optional<QString> writeReport(const QString &folder, const QString &path, const QString &head, const LogText &log)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    platform::AtomicFileWriter file(path, platform::FileAccess::usual);
    QString error = file.open();
    if (error.isEmpty()) {
        writeUtf8(file, head);
        // A piece of the log may end between the two halves of a surrogate pair, which the next
        // one completes: such a piece keeps its last half for the next.
        QString carried;
        for (const LogSpan &span : log.spans()) {
            QStringView text = span.view();
            if (!carried.isEmpty()) {
                carried.append(text.first(1));
                writeUtf8(file, carried);
                carried.clear();
                text = text.sliced(1);
            }
            if (!text.isEmpty() && text.back().isHighSurrogate()) {
                carried = text.last(1).toString();
                text.chop(1);
            }
            writeUtf8(file, text);
        }
        writeUtf8(file, carried);
        error = file.commit();
    }
    if (!error.isEmpty()) {
        qCWarning(lcReport) << "The report could not be written:" << error;
        return std::nullopt;
    }
    return path;
}

} // namespace

QString InstallerController::_reportHead(InstallerOperation operation, bool success, const QString &message,
                                         const std::optional<RunTimes> &ran) const
{
    return reportHead(operation, success, message, m_info, targetIp(), m_settings.clock(), ran);
}

QCoro::Task<std::optional<QString>> InstallerController::saveReport()
{
    if (!m_result || !m_result->hasReport())
        co_return std::nullopt;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = folder + QLatin1Char('/') + reportFileName(m_settings.clock());
    // A report holds the whole log, which can run to many megabytes: written off the event loop.
    // Its two parts go as they are (shared, not copied) and become UTF-8 there.
    QFuture<std::optional<QString>> written =
        QtConcurrent::run(writeReport, folder, path, m_result->reportHead, m_result->reportLog);
    const std::optional<QString> saved = co_await written;
    co_return saved;
}

QCoro::Task<std::optional<QString>> InstallerController::saveLastRunReport()
{
    if (!m_info || !m_info->lastRun.exists() || m_info->lastRun.running())
        co_return std::nullopt;
    const LastRun run = m_info->lastRun;
    const auto operation = operationNamed(run.operation);
    if (!operation)
        co_return std::nullopt;
    QPointer<InstallerController> self(this);
    auto fetch = _fetchRunLog(run.id);
    const std::optional<QString> log = co_await std::move(fetch);
    if (!self || m_disposed || !log)
        co_return std::nullopt;
    const QString head = _reportHead(*operation, run.succeeded(), lastRunReportMessage(run, *operation),
                                     RunTimes{run.started, run.ended});
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = folder + QLatin1Char('/') + reportFileName(m_settings.clock());
    QFuture<std::optional<QString>> written = QtConcurrent::run(writeReport, folder, path, head, *log);
    const std::optional<QString> saved = co_await written;
    co_return saved;
}

QCoro::Task<bool> InstallerController::openGateway()
{
    const QString address = m_info ? m_info->localUrl() : QString();
    if (address.isEmpty() || !m_urlOpener)
        co_return false;
    co_return m_urlOpener(QUrl(address));
}

} // namespace qelo
