#include "core/models.h"

#include "core/errors.h"
#include "core/text_rules.h"

#include <QHash>
#include <QRegularExpression>

namespace qelo {

namespace {

const QString kBackupPrefix = QStringLiteral("backup_item=");

// The widest date a QDateTime is asked to hold, in milliseconds either side of the epoch.
constexpr qint64 kLatestMsecs = 8'640'000'000'000'000;

QString trimmedValueOr(const QMap<QString, QString> &values, const QString &key, const QString &fallback)
{
    const auto it = values.constFind(key);
    if (it == values.cend())
        return fallback;
    const QString value = trimmedText(*it);
    return value.isEmpty() ? fallback : value;
}

bool isOne(const QMap<QString, QString> &values, const QString &key)
{
    return values.value(key) == QLatin1String("1");
}

// The probe's answer, line by line. Lines end at line feeds only (a carriage return before one
// goes with it): a lone carriage return inside a value (a file name, a run's message) must not
// start a line of its own, where a later key would win over the real one.
QStringList _probeLines(QStringView output)
{
    QStringList lines;
    for (QStringView line : output.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        lines.append(line.toString());
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QMap<QString, QString> _parseProbe(QStringView output)
{
    QMap<QString, QString> values;
    for (const QString &line : _probeLines(output)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        values.insert(trimmedText(QStringView(line).left(eq)), trimmedText(QStringView(line).mid(eq + 1)));
    }
    return values;
}

bool isProbeAnswer(const QMap<QString, QString> &values)
{
    return values.value(QStringLiteral("QELO_PROBE")) == QLatin1String("1");
}

QList<BackupEntry> _parseBackups(QStringView output)
{
    QList<BackupEntry> backups;
    for (const QString &line : _probeLines(output)) {
        if (!line.startsWith(kBackupPrefix))
            continue;
        const QStringList parts = line.mid(kBackupPrefix.size()).split(QLatin1Char('|'));
        if (parts.size() < 3 || parts[0].isEmpty())
            continue;
        const qint64 seconds = parseIntegerText(parts[1]).value_or(0);
        if (seconds > kLatestMsecs / 1000 || seconds < -kLatestMsecs / 1000)
            throw QeloError(QStringLiteral("Backup time out of range: %1").arg(seconds));
        backups.append(BackupEntry{parts[0], QDateTime::fromMSecsSinceEpoch(seconds * 1000),
                                   parseIntegerText(parts[2]).value_or(0)});
    }
    return backups;
}

namespace {

QDateTime epochTime(const QMap<QString, QString> &values, const QString &key)
{
    const auto seconds = parseIntegerText(trimmedText(values.value(key)));
    if (!seconds || *seconds <= 0 || *seconds > 8'640'000'000'000LL)
        return {};
    return QDateTime::fromSecsSinceEpoch(*seconds);
}

LastRun lastRunFrom(const QMap<QString, QString> &values)
{
    LastRun run;
    run.id = trimmedText(values.value(QStringLiteral("last_run_id")));
    if (run.id.isEmpty())
        return run;
    run.operation = trimmedText(values.value(QStringLiteral("last_run_operation")));
    run.arguments = trimmedText(values.value(QStringLiteral("last_run_arguments")));
    run.started = epochTime(values, QStringLiteral("last_run_started"));
    run.ended = epochTime(values, QStringLiteral("last_run_ended"));
    run.status = trimmedText(values.value(QStringLiteral("last_run_status")));
    run.message = trimmedText(values.value(QStringLiteral("last_run_message")));
    run.logBytes = parseIntegerText(trimmedText(values.value(QStringLiteral("last_run_log_bytes")))).value_or(0);
    run.ageSeconds = parseIntegerText(trimmedText(values.value(QStringLiteral("last_run_age")))).value_or(-1);
    return run;
}

// The newest of the listed copies: the probe names the newest of the backup folder, but the copy
// made before a removal lies beside it and is often newer. The named one wins a tie; without a
// list the named one stands.
QString newestOf(const QList<BackupEntry> &backups, const QString &named)
{
    const BackupEntry *newest = nullptr;
    for (const BackupEntry &entry : backups) {
        if (!newest || entry.modified > newest->modified || (entry.modified == newest->modified && entry.name == named))
            newest = &entry;
    }
    return newest ? newest->name : named;
}

} // namespace

QString _diskSpaceLabel(const QString &printed)
{
    // df -h: a number with an optional fraction and a power-of-1024 letter; none for bytes.
    static const QRegularExpression size(QStringLiteral("^([0-9]+(?:[.,][0-9]+)?)([KMGTPE]?)$"));
    const QRegularExpressionMatch match = size.match(printed);
    if (!match.hasMatch())
        return printed;
    static const QHash<QString, QString> units{
        {QString(), QStringLiteral("Б")},
        {QStringLiteral("K"), QStringLiteral("КБ")},
        {QStringLiteral("M"), QStringLiteral("МБ")},
        {QStringLiteral("G"), QStringLiteral("ГБ")},
        {QStringLiteral("T"), QStringLiteral("ТБ")},
        {QStringLiteral("P"), QStringLiteral("ПБ")},
        {QStringLiteral("E"), QStringLiteral("ЭБ")},
    };
    return match.captured(1) + QLatin1Char(' ') + units.value(match.captured(2));
}

ControllerInfo ControllerInfo::fromProbe(const QString &address, const QMap<QString, QString> &values,
                                         const QList<BackupEntry> &backups)
{
    ControllerInfo info;
    info.ip = address;
    info.hostname = trimmedValueOr(values, QStringLiteral("hostname"), QStringLiteral("Wiren Board"));
    info.model = trimmedValueOr(values, QStringLiteral("model"), QStringLiteral("Wiren Board"));
    info.serial = trimmedValueOr(values, QStringLiteral("serial"), QStringLiteral("Не определён"));
    info.wbVersion = trimmedValueOr(values, QStringLiteral("wb_version"), QStringLiteral("Не определена"));
    info.gatewayInstalled = isOne(values, QStringLiteral("gateway_installed"));
    info.gatewayActive = isOne(values, QStringLiteral("gateway_active"));
    info.gatewayHealthy = isOne(values, QStringLiteral("gateway_healthy"));
    info.gatewayVersion = trimmedValueOr(values, QStringLiteral("gateway_version"), QStringLiteral("Не установлена"));
    info.gatewayRevision = trimmedText(values.value(QStringLiteral("gateway_revision")));
    info.mqttActive = isOne(values, QStringLiteral("mqtt_active"));
    info.sprutFound = isOne(values, QStringLiteral("sprut_found"));
    info.backupCount = parseIntegerText(trimmedText(values.value(QStringLiteral("backup_count")))).value_or(0);
    info.backupLatest = newestOf(backups, trimmedText(values.value(QStringLiteral("backup_latest"))));
    info.backups = backups;
    info.freeDisk =
        _diskSpaceLabel(trimmedValueOr(values, QStringLiteral("free_disk"), QStringLiteral("Не определено")));
    info.lanIp = trimmedValueOr(values, QStringLiteral("lan_ip"), address);
    info.lastRun = lastRunFrom(values);
    return info;
}

QString ControllerInfo::backupSummary() const
{
    if (backupCount < 1)
        return QStringLiteral("нет");
    if (!backupLatest.isEmpty())
        return QStringLiteral("%1, свежая: %2").arg(backupCount).arg(backupLatest);
    return QString::number(backupCount);
}

QString ControllerInfo::gatewayVersionInLine() const
{
    // The probe's and the facts' placeholders ("Не установлена", "Не определена"); a version
    // never begins so.
    if (gatewayVersion.startsWith(QStringLiteral("Не ")))
        return gatewayVersion.left(1).toLower() + gatewayVersion.mid(1);
    return gatewayVersion;
}

QString ControllerInfo::gatewayState() const
{
    if (!gatewayInstalled)
        return QStringLiteral("Не установлен");
    if (!gatewayActive)
        return QStringLiteral("Установлен, но остановлен");
    if (!gatewayHealthy)
        return QStringLiteral("Запущен, но не подключён к оборудованию");
    return QStringLiteral("Работает");
}

bool ControllerInfo::updateAvailable(const std::optional<QString> &remoteRevision) const
{
    if (!remoteRevision || remoteRevision->isEmpty())
        return false;
    if (gatewayRevision.isEmpty() || gatewayRevision == QLatin1String("unknown"))
        return true;
    return gatewayRevision != *remoteRevision;
}

bool ControllerInfo::updateAvailable(const QVariant &remoteRevision) const
{
    if (!remoteRevision.isValid() || remoteRevision.isNull())
        return updateAvailable(std::optional<QString>());
    return updateAvailable(std::optional<QString>(remoteRevision.toString()));
}

QString ControllerInfo::localUrl() const
{
    const QString &address = ip.isEmpty() ? lanIp : ip;
    return address.isEmpty() ? QString() : QStringLiteral("http://") + address + QStringLiteral(":8088/");
}

QString BackupEntry::sizeLabel() const
{
    // Dividing by 2^20 is exact in binary, so the tenth nearest to the double quotient can be
    // found in integers from the double value of the size: an exact tie goes away from zero.
    const double value = static_cast<double>(sizeBytes);
    const auto magnitude = static_cast<quint64>(value < 0 ? -value : value); // at most 2^63
    constexpr int shift = 20;
    const quint64 fraction = magnitude & ((quint64(1) << shift) - 1);
    const quint64 tenths = (magnitude >> shift) * 10 + ((fraction * 10 + (quint64(1) << (shift - 1))) >> shift);
    return QStringLiteral("%1%2.%3 МБ")
        .arg(value < 0 ? QStringLiteral("-") : QString())
        .arg(tenths / 10)
        .arg(tenths % 10);
}

QString BackupEntry::reason() const
{
    static const std::pair<QLatin1String, QString> rules[] = {
        {QLatin1String("before-update"), QStringLiteral("перед обновлением")},
        {QLatin1String("before-restore"), QStringLiteral("перед восстановлением")},
        {QLatin1String("before-remove"), QStringLiteral("перед удалением QELO — прежний дом целиком")},
        {QLatin1String("before-install"), QStringLiteral("перед установкой")},
        {QLatin1String("manual"), QStringLiteral("ручная копия")},
    };
    for (const auto &[fragment, text] : rules) {
        if (name.contains(fragment))
            return text;
    }
    return QStringLiteral("копия");
}

} // namespace qelo
