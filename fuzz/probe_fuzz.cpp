// The probe answer: `_parseProbe`, `_parseBackups` and `ControllerInfo::fromProbe` on any text,
// compared with plain readings of their rules, and the texts derived from the facts.
#include "fuzz_check.h"
#include "reference_rules.h"

#include "core/errors.h"
#include "core/models.h"
#include "core/text_rules.h"

#include <algorithm>
#include <ctime>
#include <variant>

namespace {

using namespace qelo;
using namespace qelo::fuzz;

const QString kAddress = QStringLiteral("192.168.0.220");
// The widest time a backup line may carry, in milliseconds either side of the epoch.
constexpr qint64 kLatestMsecs = 8'640'000'000'000'000;

struct ReferenceBackup {
    QString name;
    qint64 msecs;
    qint64 sizeBytes;
};

QMap<QString, QString> referenceValues(const QStringList &lines)
{
    QMap<QString, QString> values;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 1)
            continue;
        values[trimmedReference(QStringView(line).left(eq)).toString()] =
            trimmedReference(QStringView(line).mid(eq + 1)).toString();
    }
    return values;
}

// The backups, or false when a time lies beyond the range of a date.
std::variant<QList<ReferenceBackup>, bool> referenceBackups(const QStringList &lines)
{
    QList<ReferenceBackup> backups;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("backup_item=")))
            continue;
        const QStringList parts = line.mid(12).split(QLatin1Char('|'));
        if (parts.size() < 3 || parts[0].isEmpty())
            continue;
        const Wide msecs = Wide(integerReference(parts[1]).value_or(0)) * 1000;
        if (msecs > kLatestMsecs || msecs < -kLatestMsecs)
            return false;
        backups.append({parts[0], qint64(msecs), integerReference(parts[2]).value_or(0)});
    }
    return backups;
}

QString referenceSizeLabel(qint64 sizeBytes)
{
    // The size as a double, then the tenth of a mebibyte nearest to it, a tie away from zero.
    const double value = double(sizeBytes);
    const Wide magnitude = Wide(value < 0 ? -value : value);
    const Wide tenths = (magnitude * 10 + (Wide(1) << 19)) >> 20;
    return (value < 0 ? QStringLiteral("-") : QString()) + QString::number(qint64(tenths / 10)) + QLatin1Char('.')
        + QString::number(qint64(tenths % 10)) + QStringLiteral(" МБ");
}

QString referenceReason(const QString &name)
{
    if (name.contains(QLatin1String("before-update")))
        return QStringLiteral("перед обновлением");
    if (name.contains(QLatin1String("before-restore")))
        return QStringLiteral("перед восстановлением");
    if (name.contains(QLatin1String("before-remove")))
        return QStringLiteral("перед удалением QELO — прежний дом целиком");
    if (name.contains(QLatin1String("before-install")))
        return QStringLiteral("перед установкой");
    if (name.contains(QLatin1String("manual")))
        return QStringLiteral("ручная копия");
    return QStringLiteral("копия");
}

QString valueOr(const QMap<QString, QString> &values, const QString &key, const QString &fallback)
{
    const QString value = values.value(key);
    return value.isEmpty() ? fallback : value;
}

// df -h's sizes in words: digits, an optional fraction after "." or ",", an optional power letter.
QString referenceDiskLabel(const QString &printed)
{
    static const QString letters = QStringLiteral("KMGTPE");
    static const QStringList units{QStringLiteral("КБ"), QStringLiteral("МБ"), QStringLiteral("ГБ"),
                                   QStringLiteral("ТБ"), QStringLiteral("ПБ"), QStringLiteral("ЭБ")};
    QString number = printed;
    QString unit = QStringLiteral("Б");
    if (!number.isEmpty() && letters.contains(number.back())) {
        unit = units[letters.indexOf(number.back())];
        number.chop(1);
    }
    const auto isDigits = [](const QString &part) {
        return !part.isEmpty()
            && std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    const qsizetype mark = std::max(number.indexOf(u'.'), number.indexOf(u','));
    const bool ok = mark < 0 ? isDigits(number) : isDigits(number.left(mark)) && isDigits(number.mid(mark + 1));
    return ok ? number + QLatin1Char(' ') + unit : printed;
}

// The newest listed copy, the named one winning a tie; the named one without a list.
QString referenceLatest(const QList<BackupEntry> &backups, const QString &named)
{
    if (backups.isEmpty())
        return named;
    QDateTime newest = backups.first().modified;
    for (const BackupEntry &entry : backups)
        newest = std::max(newest, entry.modified);
    for (const BackupEntry &entry : backups)
        if (entry.modified == newest && entry.name == named)
            return named;
    for (const BackupEntry &entry : backups)
        if (entry.modified == newest)
            return entry.name;
    return named;
}

void checkFacts(const ControllerInfo &info, const QMap<QString, QString> &values, const QList<BackupEntry> &backups)
{
    QELO_FUZZ_REQUIRE(info.ip == kAddress);
    QELO_FUZZ_REQUIRE(info.hostname == valueOr(values, QStringLiteral("hostname"), QStringLiteral("Wiren Board")));
    QELO_FUZZ_REQUIRE(info.model == valueOr(values, QStringLiteral("model"), QStringLiteral("Wiren Board")));
    QELO_FUZZ_REQUIRE(info.serial == valueOr(values, QStringLiteral("serial"), QStringLiteral("Не определён")));
    QELO_FUZZ_REQUIRE(info.wbVersion == valueOr(values, QStringLiteral("wb_version"), QStringLiteral("Не определена")));
    QELO_FUZZ_REQUIRE(info.gatewayInstalled
                      == (values.value(QStringLiteral("gateway_installed")) == QLatin1String("1")));
    QELO_FUZZ_REQUIRE(info.gatewayActive == (values.value(QStringLiteral("gateway_active")) == QLatin1String("1")));
    QELO_FUZZ_REQUIRE(info.gatewayHealthy == (values.value(QStringLiteral("gateway_healthy")) == QLatin1String("1")));
    QELO_FUZZ_REQUIRE(info.gatewayVersion
                      == valueOr(values, QStringLiteral("gateway_version"), QStringLiteral("Не установлена")));
    QELO_FUZZ_REQUIRE(info.gatewayRevision == values.value(QStringLiteral("gateway_revision")));
    QELO_FUZZ_REQUIRE(info.mqttActive == (values.value(QStringLiteral("mqtt_active")) == QLatin1String("1")));
    QELO_FUZZ_REQUIRE(info.sprutFound == (values.value(QStringLiteral("sprut_found")) == QLatin1String("1")));
    QELO_FUZZ_REQUIRE(info.backupCount == integerReference(values.value(QStringLiteral("backup_count"))).value_or(0));
    QELO_FUZZ_REQUIRE(info.backupLatest == referenceLatest(backups, values.value(QStringLiteral("backup_latest"))));
    QELO_FUZZ_REQUIRE(
        info.freeDisk
        == referenceDiskLabel(valueOr(values, QStringLiteral("free_disk"), QStringLiteral("Не определено"))));
    QELO_FUZZ_REQUIRE(info.lanIp == valueOr(values, QStringLiteral("lan_ip"), kAddress));
    QELO_FUZZ_REQUIRE(info.backups.size() == backups.size());

    const QString summary = info.backupSummary();
    if (info.backupCount < 1)
        QELO_FUZZ_REQUIRE(summary == QStringLiteral("нет"));
    else if (info.backupLatest.isEmpty())
        QELO_FUZZ_REQUIRE(summary == QString::number(info.backupCount));
    else
        QELO_FUZZ_REQUIRE(summary
                          == QString::number(info.backupCount) + QStringLiteral(", свежая: ") + info.backupLatest);

    // The page where this PC reached the controller, whatever its own outbound address.
    QELO_FUZZ_REQUIRE(info.localUrl() == QStringLiteral("http://") + kAddress + QStringLiteral(":8088/"));
    QELO_FUZZ_REQUIRE(!info.updateAvailable(std::optional<QString>()));
    QELO_FUZZ_REQUIRE(!info.updateAvailable(std::optional<QString>(QString())));
    const bool unknown = info.gatewayRevision.isEmpty() || info.gatewayRevision == QLatin1String("unknown");
    QELO_FUZZ_REQUIRE(info.updateAvailable(std::optional<QString>(info.hostname))
                      == (unknown || info.gatewayRevision != info.hostname));
    if (!info.gatewayRevision.isEmpty())
        QELO_FUZZ_REQUIRE(info.updateAvailable(std::optional<QString>(info.gatewayRevision)) == unknown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Local time with a real offset and a history of changes, as on the users' own PCs.
    static const bool zoneSet = [] {
        qputenv("TZ", "Europe/Moscow");
        tzset();
        return true;
    }();
    (void)zoneSet;

    const QString output = textOf(data, size);
    // The probe's answer ends its lines at line feeds only (a carriage return just before one
    // goes with it): a lone carriage return inside a value starts no line of its own.
    QStringList lines = output.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    const QMap<QString, QString> values = _parseProbe(output);
    QELO_FUZZ_REQUIRE(values == referenceValues(lines));

    const auto expected = referenceBackups(lines);
    QList<BackupEntry> backups;
    bool raised = false;
    try {
        backups = _parseBackups(output);
    } catch (const QeloError &) {
        // A time beyond the range of a date is refused: an allowed outcome, checked below.
        raised = true;
    }
    QELO_FUZZ_REQUIRE(raised == std::holds_alternative<bool>(expected));
    if (const auto *reference = std::get_if<QList<ReferenceBackup>>(&expected); reference && !raised) {
        QELO_FUZZ_REQUIRE(backups.size() == reference->size());
        for (qsizetype i = 0; i < backups.size() && i < reference->size(); ++i) {
            const BackupEntry &entry = backups[i];
            QELO_FUZZ_REQUIRE(entry.name == reference->at(i).name);
            QELO_FUZZ_REQUIRE(entry.sizeBytes == reference->at(i).sizeBytes);
            QELO_FUZZ_REQUIRE(entry.modified.isValid());
            QELO_FUZZ_REQUIRE(entry.modified.timeSpec() == Qt::LocalTime);
            QELO_FUZZ_REQUIRE(entry.modified.toMSecsSinceEpoch() == reference->at(i).msecs);
            QELO_FUZZ_REQUIRE(entry.sizeLabel() == referenceSizeLabel(entry.sizeBytes));
            QELO_FUZZ_REQUIRE(entry.reason() == referenceReason(entry.name));
        }
    }

    const ControllerInfo info = ControllerInfo::fromProbe(kAddress, values, backups);
    checkFacts(info, values, backups);

    // The facts trim the texts themselves too: white space around the map's values changes none.
    QMap<QString, QString> padded;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        padded.insert(it.key(), QStringLiteral(" \u00a0") + it.value() + QStringLiteral("\u3000\t"));
    const ControllerInfo fromPadded = ControllerInfo::fromProbe(kAddress, padded, backups);
    QELO_FUZZ_REQUIRE(fromPadded.hostname == info.hostname && fromPadded.model == info.model
                      && fromPadded.serial == info.serial && fromPadded.wbVersion == info.wbVersion
                      && fromPadded.gatewayVersion == info.gatewayVersion
                      && fromPadded.gatewayRevision == info.gatewayRevision
                      && fromPadded.backupCount == info.backupCount && fromPadded.backupLatest == info.backupLatest
                      && fromPadded.freeDisk == info.freeDisk && fromPadded.lanIp == info.lanIp);
    return 0;
}
