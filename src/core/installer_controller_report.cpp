// The plain-text report of an operation, and saving it where the user keeps documents.
#include "core/installer_controller.h"

#include <QDateTime>
#include <QStringView>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Q_LOGGING_CATEGORY(lcReport, "qelo.report")

namespace qelo {

namespace {

const QString kNone = QStringLiteral("—");

QString actionLabel(InstallerOperation operation)
{
    switch (operation) {
    case InstallerOperation::install: return QStringLiteral("Установить QELO Gateway");
    case InstallerOperation::update: return QStringLiteral("Обновить Gateway");
    case InstallerOperation::restore: return QStringLiteral("Восстановить из копии");
    case InstallerOperation::backup: return QStringLiteral("Создать резервную копию");
    case InstallerOperation::remove: return QStringLiteral("Удалить QELO Gateway");
    }
    return {};
}

QString gatewayState(const std::optional<ControllerInfo> &info)
{
    if (!info)
        return kNone;
    if (!info->gatewayInstalled)
        return QStringLiteral("Не установлен");
    if (!info->gatewayActive)
        return QStringLiteral("Установлен, но остановлен");
    if (!info->gatewayHealthy)
        return QStringLiteral("Запущен, но не подключён к оборудованию");
    return QStringLiteral("Работает");
}

// Writes the text as UTF-8 a piece at a time, so that a long log is never held twice; a piece
// never ends between the two halves of a surrogate pair.
bool writeUtf8(QSaveFile &file, QStringView text)
{
    constexpr qsizetype kPiece = 1 << 20;
    while (!text.isEmpty()) {
        qsizetype length = std::min(kPiece, text.size());
        if (length < text.size() && text[length - 1].isHighSurrogate())
            --length;
        const QByteArray bytes = text.first(length).toUtf8();
        if (file.write(bytes) != bytes.size())
            return false;
        text = text.sliced(length);
    }
    return true;
}

// Writes the whole file or nothing: a half-written report never replaces a good one.
std::optional<QString> writeReport(const QString &folder, const QString &path, const QString &head, const QString &log)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeUtf8(file, head) || !writeUtf8(file, log) || !file.commit()) {
        qCWarning(lcReport) << "The report could not be written:" << file.errorString();
        return std::nullopt;
    }
    return path;
}

} // namespace

QString InstallerController::_reportTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch);
    auto micros = (sinceEpoch - milliseconds).count();
    if (micros < 0) { // before 1970: the remainder counts up from the millisecond below
        milliseconds -= std::chrono::milliseconds(1);
        micros += 1000;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString InstallerController::_fileStamp(std::chrono::system_clock::time_point time)
{
    QString stamp = _reportTime(time);
    stamp.replace(QLatin1Char(' '), QLatin1Char('T'));
    stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
    return stamp.left(stamp.indexOf(QLatin1Char('.')));
}

QString InstallerController::_report(InstallerOperation operation, bool success, const QString &message) const
{
    return _reportHead(operation, success, message) + m_log;
}

QString InstallerController::_reportHead(InstallerOperation operation, bool success, const QString &message) const
{
    const std::optional<ControllerInfo> &info = m_info;
    const QString ip = targetIp();
    auto fact = [&info](QString ControllerInfo::*field) { return info ? (*info).*field : kNone; };

    const QStringList lines{
        QStringLiteral("QELO Installer"),
        QStringLiteral("Дата: ") + _reportTime(m_clock()),
        QStringLiteral("Действие: ") + actionLabel(operation),
        QStringLiteral("Результат: ") + (success ? QStringLiteral("успешно") : QStringLiteral("ошибка")),
        QStringLiteral("Сообщение: ") + message,
        QString(),
        QStringLiteral("Контроллер: ") + (info ? info->hostname : ip) + QStringLiteral(" (") + ip + QLatin1Char(')'),
        QStringLiteral("Модель: ") + fact(&ControllerInfo::model),
        QStringLiteral("Серийный номер: ") + fact(&ControllerInfo::serial),
        QStringLiteral("Версия WB: ") + fact(&ControllerInfo::wbVersion),
        QStringLiteral("Gateway: ") + gatewayState(info) + QStringLiteral(", версия ") + fact(&ControllerInfo::gatewayVersion)
            + QStringLiteral(" (") + (info ? info->gatewayRevision : QString()) + QLatin1Char(')'),
        QStringLiteral("MQTT: ") + (info && info->mqttActive ? QStringLiteral("работает") : QStringLiteral("не найден")),
        QStringLiteral("Копии: ") + (info ? info->backupSummary() : kNone),
        QStringLiteral("Свободно на диске: ") + fact(&ControllerInfo::freeDisk),
        QString(),
        QStringLiteral("--- инженерный лог ---"),
        QString(), // the log follows
    };
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<std::optional<QString>> InstallerController::saveReport()
{
    if (!m_result || !m_result->hasReport())
        co_return std::nullopt;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = folder + QStringLiteral("/QELO-отчёт-") + _fileStamp(m_clock()) + QStringLiteral(".txt");
    // A report holds the whole log, which can run to many megabytes: written off the event loop.
    // Its two parts go as they are (shared, not copied) and become UTF-8 there.
    QFuture<std::optional<QString>> written
        = QtConcurrent::run(writeReport, folder, path, m_result->reportHead, m_result->reportLog);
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
