#include "core/errors.h"
#include "core/models.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qelo;

namespace {

const QString kFullAnswer = QStringLiteral("QELO_PROBE=1\n"
                                           "backup_item=qelo-manual-20261201.tgz|1764547200|5505024\n"
                                           "backup_item=qelo-gateway-before-remove.tgz|1764460800|262144\n"
                                           "is_wb=1\n"
                                           "hostname=wb-7A2KX4C1\n"
                                           "model=Wiren Board 7\n"
                                           "serial=7A2KX4C1\n"
                                           "wb_version=2504.1\n"
                                           "gateway_installed=1\n"
                                           "gateway_active=1\n"
                                           "gateway_healthy=1\n"
                                           "gateway_version=1.4.2\n"
                                           "gateway_revision=r812\n"
                                           "mqtt_active=1\n"
                                           "sprut_found=0\n"
                                           "backup_count=2\n"
                                           "backup_latest=qelo-manual-20261201.tgz\n"
                                           "free_disk=1.2G\n"
                                           "lan_ip=192.168.0.220\n");

ControllerInfo infoFrom(const QString &answer, const QString &address = QStringLiteral("10.0.0.7"))
{
    return ControllerInfo::fromProbe(address, _parseProbe(answer), _parseBackups(answer));
}

} // namespace

TEST(ParseProbe, KeysValuesAndSkippedLines)
{
    const auto values = _parseProbe(QStringLiteral("a=b=c\r\n=x\nx\n  key  =  spaced value \nserial=1\nserial=2\n"
                                                   "gateway_installed=\u00a01\u2003\nempty=\n"));
    EXPECT_EQ(values.value(QStringLiteral("a")), QStringLiteral("b=c"));
    EXPECT_EQ(values.value(QStringLiteral("key")), QStringLiteral("spaced value"));
    EXPECT_EQ(values.value(QStringLiteral("serial")), QStringLiteral("2"));
    EXPECT_EQ(values.value(QStringLiteral("gateway_installed")), QStringLiteral("1"));
    EXPECT_TRUE(values.contains(QStringLiteral("empty")));
    EXPECT_FALSE(values.contains(QString()));
    EXPECT_FALSE(values.contains(QStringLiteral("x")));
    EXPECT_EQ(values.size(), 5);
}

TEST(ParseBackups, LinesTable)
{
    struct Case {
        const char *line;
        bool entry;
        const char *name;
        qint64 seconds;
        qint64 size;
    };
    const Case cases[] = {
        {"backup_item=a.tgz|1700000000|2048", true, "a.tgz", 1700000000, 2048},
        {"backup_item=x.tgz|abc|", true, "x.tgz", 0, 0},
        {"backup_item=x.tgz|0x10|+7|extra|more", true, "x.tgz", 16, 7},
        {"backup_item= spaced .tgz | 5 | 6 ", true, " spaced .tgz ", 5, 6},
        {"backup_item=we|ird.tgz|100|200", true, "we", 0, 100},
        {"backup_item=only.tgz|100", false, "", 0, 0},
        {"backup_item=|100|200", false, "", 0, 0},
        {" backup_item=a.tgz|1|2", false, "", 0, 0},
        {"BACKUP_ITEM=a.tgz|1|2", false, "", 0, 0},
        {"backup_item=neg.tgz|-86400|-5", true, "neg.tgz", -86400, -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto backups = _parseBackups(QString::fromUtf8(c.line));
        ASSERT_EQ(backups.size(), c.entry ? 1 : 0);
        if (!c.entry)
            continue;
        EXPECT_EQ(backups[0].name, QString::fromUtf8(c.name));
        EXPECT_EQ(backups[0].modified, QDateTime::fromMSecsSinceEpoch(c.seconds * 1000));
        EXPECT_EQ(backups[0].modified.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(backups[0].sizeBytes, c.size);
    }
}

TEST(ParseBackups, KeepsOrderAcrossLineEnds)
{
    const auto backups = _parseBackups(QStringLiteral("backup_item=b.tgz|2|2\r\nnoise\nbackup_item=a.tgz|1|1\n"));
    ASSERT_EQ(backups.size(), 2);
    EXPECT_EQ(backups[0].name, QStringLiteral("b.tgz"));
    EXPECT_EQ(backups[1].name, QStringLiteral("a.tgz"));
}

// A lone carriage return inside a value (a run's message, a file's name) ends no line: what
// follows it cannot pass for a fact or a copy of its own.
TEST(ParseProbe, ALoneCarriageReturnEndsNoLine)
{
    const QString answer =
        QStringLiteral("QELO_PROBE=1\ngateway_installed=0\n"
                       "last_run_message=tar failed\rgateway_installed=1\rbackup_item=evil.tgz|1|999\n");
    EXPECT_EQ(_parseProbe(answer).value(QStringLiteral("gateway_installed")), QStringLiteral("0"));
    EXPECT_TRUE(_parseBackups(answer).isEmpty());
}

TEST(ParseBackups, TimeBeyondTheRangeOfADateIsAnError)
{
    // 8.64e15 ms either side of the epoch is the last representable instant.
    EXPECT_NO_THROW(_parseBackups(QStringLiteral("backup_item=a|8640000000000|1")));
    EXPECT_NO_THROW(_parseBackups(QStringLiteral("backup_item=a|-8640000000000|1")));
    EXPECT_THROW(_parseBackups(QStringLiteral("backup_item=a|8640000000001|1")), QeloError);
    EXPECT_THROW(_parseBackups(QStringLiteral("backup_item=a|-8640000000001|1")), QeloError);
    EXPECT_THROW(_parseBackups(QStringLiteral("backup_item=a|9223372036854775807|1")), QeloError);
}

TEST(ControllerInfoFromProbe, FullAnswer)
{
    const ControllerInfo info = infoFrom(kFullAnswer);
    EXPECT_EQ(info.ip, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(info.hostname, QStringLiteral("wb-7A2KX4C1"));
    EXPECT_EQ(info.model, QStringLiteral("Wiren Board 7"));
    EXPECT_EQ(info.serial, QStringLiteral("7A2KX4C1"));
    EXPECT_EQ(info.wbVersion, QStringLiteral("2504.1"));
    EXPECT_TRUE(info.gatewayInstalled);
    EXPECT_TRUE(info.gatewayActive);
    EXPECT_TRUE(info.gatewayHealthy);
    EXPECT_EQ(info.gatewayVersion, QStringLiteral("1.4.2"));
    EXPECT_EQ(info.gatewayRevision, QStringLiteral("r812"));
    EXPECT_TRUE(info.mqttActive);
    EXPECT_FALSE(info.sprutFound);
    EXPECT_EQ(info.backupCount, 2);
    EXPECT_EQ(info.backupLatest, QStringLiteral("qelo-manual-20261201.tgz"));
    ASSERT_EQ(info.backups.size(), 2);
    EXPECT_EQ(info.backups[1].name, QStringLiteral("qelo-gateway-before-remove.tgz"));
    EXPECT_EQ(info.freeDisk, QStringLiteral("1.2 ГБ"));
    EXPECT_EQ(info.lanIp, QStringLiteral("192.168.0.220"));
    // The page opens where this PC reached the controller, not at its own outbound address.
    EXPECT_EQ(info.localUrl(), QStringLiteral("http://10.0.0.7:8088/"));
}

// A controller on mobile internet: its own outbound address is the operator's carrier address,
// which this PC cannot reach; its local page is at the address the PC reached it at.
TEST(ControllerInfoFromProbe, LocalPageAtTheAddressThisPcReached)
{
    const ControllerInfo lte = infoFrom(QStringLiteral("lan_ip=100.72.15.9\n"), QStringLiteral("192.0.2.220"));
    EXPECT_EQ(lte.lanIp, QStringLiteral("100.72.15.9"));
    EXPECT_EQ(lte.localUrl(), QStringLiteral("http://192.0.2.220:8088/"));
}

TEST(ControllerInfoFromProbe, FreeDiskInWordsOfTheScreens)
{
    const struct {
        const char *printed;
        const char *shown;
    } cases[] = {
        {"80G", "80 ГБ"},   {"1.2G", "1.2 ГБ"}, {"512M", "512 МБ"},    {"900K", "900 КБ"},
        {"1.5T", "1.5 ТБ"}, {"0", "0 Б"},       {"3,4G", "3,4 ГБ"},    {"2P", "2 ПБ"},
        {"12Gi", "12Gi"},   {"много", "много"}, {"", "Не определено"},
    };
    for (const auto &c : cases) {
        const ControllerInfo info = infoFrom(QStringLiteral("free_disk=") + QString::fromUtf8(c.printed));
        EXPECT_EQ(info.freeDisk, QString::fromUtf8(c.shown)) << c.printed;
    }
}

// The newest copy named is the newest there is: the copy made before a removal lies outside the
// backup folder, whose newest the probe names, and is often newer.
TEST(ControllerInfoFromProbe, NewestCopyIsTheNewestListed)
{
    const struct {
        const char *name;
        const char *answer;
        const char *latest;
    } cases[] = {
        {"the before-remove copy is newer",
         "backup_item=qelo-gateway-manual-20241120-074411.tgz|1732088651|52340\n"
         "backup_item=qelo-gateway-before-remove.tgz|1767225600|60000\n"
         "backup_latest=qelo-gateway-manual-20241120-074411.tgz\n",
         "qelo-gateway-before-remove.tgz"},
        {"the folder's newest is newer",
         "backup_item=qelo-gateway-manual-20261201.tgz|1764547200|5505024\n"
         "backup_item=qelo-gateway-before-remove.tgz|1764460800|262144\n"
         "backup_latest=qelo-gateway-manual-20261201.tgz\n",
         "qelo-gateway-manual-20261201.tgz"},
        {"a tie keeps the named one",
         "backup_item=b.tgz|1764547200|1\nbackup_item=a.tgz|1764547200|1\nbackup_latest=a.tgz\n", "a.tgz"},
        {"no list keeps the named one", "backup_latest=a.tgz\n", "a.tgz"},
        {"no copies", "", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(infoFrom(QString::fromUtf8(c.answer)).backupLatest, QString::fromUtf8(c.latest)) << c.name;
}

// Placeholders begin with a capital where they stand alone, and with a small letter mid-line.
TEST(ControllerInfoDerived, VersionInLine)
{
    const struct {
        const char *version;
        const char *inLine;
    } cases[] = {{"1.4.2", "1.4.2"}, {"Не установлена", "не установлена"}, {"Не определена", "не определена"}};
    for (const auto &c : cases) {
        ControllerInfo info;
        info.gatewayVersion = QString::fromUtf8(c.version);
        EXPECT_EQ(info.gatewayVersionInLine(), QString::fromUtf8(c.inLine));
    }
}

TEST(ControllerInfoFromProbe, DefaultsForMissingBlankAndOddValues)
{
    const ControllerInfo empty = infoFrom(QStringLiteral("QELO_PROBE=1\n"));
    EXPECT_EQ(empty.hostname, QStringLiteral("Wiren Board"));
    EXPECT_EQ(empty.model, QStringLiteral("Wiren Board"));
    EXPECT_EQ(empty.serial, QStringLiteral("Не определён"));
    EXPECT_EQ(empty.wbVersion, QStringLiteral("Не определена"));
    EXPECT_EQ(empty.gatewayVersion, QStringLiteral("Не установлена"));
    EXPECT_EQ(empty.freeDisk, QStringLiteral("Не определено"));
    EXPECT_EQ(empty.gatewayRevision, QString());
    EXPECT_EQ(empty.backupLatest, QString());
    EXPECT_EQ(empty.backupCount, 0);
    EXPECT_EQ(empty.lanIp, QStringLiteral("10.0.0.7"));
    EXPECT_FALSE(empty.gatewayInstalled);

    const ControllerInfo odd =
        infoFrom(QStringLiteral("hostname=   \nserial=\t\ngateway_installed=yes\ngateway_active= 1 \n"
                                "backup_count=many\nlan_ip= \nfree_disk=\n"));
    EXPECT_EQ(odd.hostname, QStringLiteral("Wiren Board"));
    EXPECT_EQ(odd.serial, QStringLiteral("Не определён"));
    EXPECT_FALSE(odd.gatewayInstalled);
    EXPECT_TRUE(odd.gatewayActive);
    EXPECT_EQ(odd.backupCount, 0);
    EXPECT_EQ(odd.lanIp, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(odd.freeDisk, QStringLiteral("Не определено"));

    const ControllerInfo noAddress = infoFrom(QStringLiteral("x=1"), QString());
    EXPECT_EQ(noAddress.localUrl(), QString());
    EXPECT_EQ(infoFrom(QStringLiteral("lan_ip=10.0.0.9"), QString()).localUrl(),
              QStringLiteral("http://10.0.0.9:8088/"));
    EXPECT_EQ(infoFrom(QStringLiteral("backup_count= 0x1F \n")).backupCount, 31);
}

TEST(ControllerInfoDerived, BackupSummary)
{
    struct Case {
        qint64 count;
        const char *latest;
        const char *summary;
    };
    const Case cases[] = {
        {0, "qelo-manual-1.tgz", "нет"},
        {-3, "", "нет"},
        {3, "", "3"},
        {3, "qelo-manual-1.tgz", "3, свежая: qelo-manual-1.tgz"},
    };
    for (const Case &c : cases) {
        ControllerInfo info;
        info.backupCount = c.count;
        info.backupLatest = QString::fromUtf8(c.latest);
        EXPECT_EQ(info.backupSummary(), QString::fromUtf8(c.summary)) << c.count << " " << c.latest;
    }
}

TEST(ControllerInfoDerived, UpdateAvailable)
{
    struct Case {
        const char *installed;
        std::optional<QString> remote;
        bool available;
    };
    const Case cases[] = {
        {"abc", QStringLiteral("abc"), false},
        {"abc", QStringLiteral("ABC"), true},
        {"abc", QStringLiteral("abc "), true},
        {"", QStringLiteral("abc"), true},
        {"unknown", QStringLiteral("abc"), true},
        {"abc", std::nullopt, false},
        {"", std::nullopt, false},
        {"", QString(), false},
    };
    for (const Case &c : cases) {
        ControllerInfo info;
        info.gatewayRevision = QString::fromUtf8(c.installed);
        SCOPED_TRACE(std::string(c.installed) + " vs " + (c.remote ? c.remote->toStdString() : "none"));
        EXPECT_EQ(info.updateAvailable(c.remote), c.available);
        EXPECT_EQ(info.updateAvailable(c.remote ? QVariant(*c.remote) : QVariant()), c.available);
    }
}

TEST(BackupEntryDerived, SizeLabel)
{
    struct Case {
        qint64 bytes;
        const char *label;
    };
    const Case cases[] = {
        {0, "0.0 МБ"},
        {1'048'576, "1.0 МБ"},
        {262'144, "0.3 МБ"}, // exactly 0.25: away from zero
        {5'505'024, "5.3 МБ"}, // exactly 5.25
        {157'286, "0.1 МБ"}, // 0.14999961… stays below the tie
        {157'287, "0.2 МБ"}, // 0.15000057…
        {99'614'720, "95.0 МБ"},
        {1'024, "0.0 МБ"},
        {-262'144, "-0.3 МБ"},
        {std::numeric_limits<qint64>::max(), "8796093022208.0 МБ"},
        {std::numeric_limits<qint64>::min(), "-8796093022208.0 МБ"},
    };
    for (const Case &c : cases) {
        BackupEntry entry;
        entry.sizeBytes = c.bytes;
        EXPECT_EQ(entry.sizeLabel(), QString::fromUtf8(c.label)) << c.bytes;
    }
}

TEST(BackupEntryDerived, ReasonFirstMatchingFragmentWins)
{
    struct Case {
        const char *name;
        const char *reason;
    };
    const Case cases[] = {
        {"qelo-before-update-manual.tgz", "перед обновлением"},
        {"x-before-restore.tgz", "перед восстановлением"},
        {"qelo-gateway-before-remove.tgz", "перед удалением QELO — прежний дом целиком"},
        {"before-install-1.tgz", "перед установкой"},
        {"qelo-manual-20261201.tgz", "ручная копия"},
        {"QELO-MANUAL.tgz", "копия"},
        {"Before-Update.tgz", "копия"},
        {"nightly.tgz", "копия"},
    };
    for (const Case &c : cases) {
        BackupEntry entry;
        entry.name = QString::fromUtf8(c.name);
        EXPECT_EQ(entry.reason(), QString::fromUtf8(c.reason)) << c.name;
    }
}
