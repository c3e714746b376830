// The probe script, run for real: sent through the SSH runner to simulated controllers, as the
// controller check does, and its answer read line by line.

#include "core/errors.h"
#include "core/models.h"
#include "core/remote_scripts.h"
#include "core/ssh_runner.h"
#include "core/user_texts.h"

#include "fixtures/controller/simulated_controller.h"
#include "support/async_test.h"
#include "support/healthy_gateway_facts.h"
#include "support/text_printing.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::SimulatedController;

using test::str;

const QString marker = QStringLiteral("QELO_PROBE=1");
const QStringList probeKeys{
    QStringLiteral("is_wb"),           QStringLiteral("hostname"),
    QStringLiteral("model"),           QStringLiteral("serial"),
    QStringLiteral("wb_version"),      QStringLiteral("gateway_installed"),
    QStringLiteral("gateway_active"),  QStringLiteral("gateway_healthy"),
    QStringLiteral("gateway_version"), QStringLiteral("gateway_revision"),
    QStringLiteral("mqtt_active"),     QStringLiteral("sprut_found"),
    QStringLiteral("backup_count"),    QStringLiteral("backup_latest"),
    QStringLiteral("free_disk"),       QStringLiteral("lan_ip"),
};
// The last run's lines close the answer (remote_scripts_runs_test.cpp reads their values).
const QStringList lastRunKeys{
    QStringLiteral("last_run_id"),      QStringLiteral("last_run_operation"), QStringLiteral("last_run_arguments"),
    QStringLiteral("last_run_started"), QStringLiteral("last_run_ended"),     QStringLiteral("last_run_status"),
    QStringLiteral("last_run_message"), QStringLiteral("last_run_log_bytes"), QStringLiteral("last_run_age"),
};
const QString noSerial = QStringLiteral("Не определён");
const QString notInstalled = QStringLiteral("Не установлена");
const QString noVersion = QStringLiteral("Не определена");
const QString healthyRevision = QStringLiteral("r2024.11.5-7f3c2a1");

struct BackupLine {
    QString name;
    QString modified;
    QString size;
    bool operator==(const BackupLine &) const = default;
};

void PrintTo(const BackupLine &line, std::ostream *out)
{
    *out << str(line.name) << '|' << str(line.modified) << '|' << str(line.size);
}

BackupLine lineFor(const QString &name, qint64 modified, qint64 size)
{
    return {name, QString::number(modified), QString::number(size)};
}

// The probe's standard output cut into its three parts. Any departure from the shape (what the
// login printed before the probe, a line feed, the marker, backup lines, the sixteen keys in
// their order, the last run's nine, nothing else) is a test failure.
struct ProbeAnswer {
    QList<BackupLine> backups;
    QMap<QString, QString> values;

    QString operator[](const QString &key) const { return values.value(key); }
};

// `prelude`: what root's start-up files print, without a final line feed, before the probe
// runs (nothing on most controllers).
ProbeAnswer parseProbe(const QString &output, const QString &prelude = QString())
{
    ProbeAnswer answer;
    const QString start = prelude + QLatin1Char('\n') + marker + QLatin1Char('\n');
    if (!output.startsWith(start)) {
        ADD_FAILURE() << "the marker does not come first, on a line of its own:\n" << str(output);
        return answer;
    }
    QStringList lines = output.mid(start.size()).split(QLatin1Char('\n'));
    EXPECT_TRUE(output.endsWith(QLatin1Char('\n'))) << "unterminated last line";
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int at = 0;
    for (; at < lines.size() && lines[at].startsWith(QStringLiteral("backup_item=")); ++at) {
        const QStringList fields = lines[at].mid(12).split(QLatin1Char('|'));
        EXPECT_EQ(fields.size(), 3) << str(lines[at]);
        answer.backups.append({fields.value(0), fields.value(1), fields.value(2)});
    }
    const QStringList keys = probeKeys + lastRunKeys;
    EXPECT_EQ(lines.size() - at, keys.size())
        << "exactly sixteen key lines and the last run's nine after the backups:\n"
        << str(output);
    for (int k = 0; k < keys.size() && at + k < lines.size(); ++k) {
        const QString &line = lines[at + k];
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        EXPECT_EQ(line.left(equals), keys[k]) << "key " << k << " out of order: " << str(line);
        answer.values.insert(keys[k], line.mid(equals + 1));
    }
    return answer;
}

// Runs the probe as the controller check does: through `sh -s`, within 60 seconds.
class Prober {
public:
    Prober() { m_runner.setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts"))); }

    SshResult run(const SimulatedController &controller, const QString &password)
    {
        return test::await(m_runner.run(controller.host(), controller.port(), controller.user(), password,
                                        RemoteScripts::probe(), {}, {}, 60s),
                           90s);
    }

    ProbeAnswer probe(const SimulatedController &controller, const QString &prelude = QString())
    {
        const SshResult result = run(controller, controller.password());
        EXPECT_TRUE(result.stderr.isEmpty()) << str(result.stderr);
        return parseProbe(result.stdout, prelude);
    }

private:
    QTemporaryDir m_keys;
    SshRunner m_runner;
};

// The backup lines a probe gives for these archives: the newest twenty, newest first, then the
// before-remove archive.
QList<BackupLine> expectedBackupLines(const SimulatedController::Options &options)
{
    QList<SimulatedController::BackupFile> newestFirst = options.backups;
    std::sort(newestFirst.begin(), newestFirst.end(),
              [](const auto &a, const auto &b) { return a.modified > b.modified; });
    QList<BackupLine> lines;
    for (const auto &backup : newestFirst.first(std::min<qsizetype>(20, newestFirst.size())))
        lines.append(lineFor(backup.name, backup.modified, backup.size));
    if (options.beforeRemove && options.beforeRemove->size > 0)
        lines.append(lineFor(QStringLiteral("qelo-gateway-before-remove.tgz"), options.beforeRemove->modified,
                             options.beforeRemove->size));
    return lines;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// ---- One controller, every fact ------------------------------------------------------------

TEST(ProbeScript, ReportsEveryFactOfAHealthyController)
{
    SimulatedController controller(SimulatedController::healthyGateway());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    const ProbeAnswer answer = Prober().probe(controller);

    const QMap<QString, QString> expected{
        {QStringLiteral("is_wb"), QStringLiteral("1")},
        {QStringLiteral("hostname"), QStringLiteral("wb-7A2KX4C1")},
        {QStringLiteral("model"), QStringLiteral("Wiren Board 7.4.1")},
        {QStringLiteral("serial"), QStringLiteral("7A2KX4C1")},
        {QStringLiteral("wb_version"), QStringLiteral("2024.10.3")},
        {QStringLiteral("gateway_installed"), QStringLiteral("1")},
        {QStringLiteral("gateway_active"), QStringLiteral("1")},
        {QStringLiteral("gateway_healthy"), QStringLiteral("1")},
        {QStringLiteral("gateway_version"), QStringLiteral("1.4.2")},
        {QStringLiteral("gateway_revision"), healthyRevision},
        {QStringLiteral("mqtt_active"), QStringLiteral("1")},
        {QStringLiteral("sprut_found"), QStringLiteral("0")},
        {QStringLiteral("backup_count"), QStringLiteral("3")},
        {QStringLiteral("backup_latest"), QStringLiteral("qelo-gateway-manual-20241120-074411.tgz")},
        {QStringLiteral("lan_ip"), QStringLiteral("127.0.0.1")},
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(str(it.key()));
        EXPECT_EQ(answer[it.key()], it.value());
    }
    for (const QString &key : lastRunKeys) {
        SCOPED_TRACE(str(key));
        EXPECT_EQ(answer[key], QString()) << "no operation ever ran here";
    }
    // Whatever this machine's disk holds, in df's own short form.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+([.,][0-9]+)?[KMGTPE]?$"))
                    .match(answer[QStringLiteral("free_disk")])
                    .hasMatch())
        << str(answer[QStringLiteral("free_disk")]);
    EXPECT_EQ(
        answer.backups,
        (QList<BackupLine>{lineFor(QStringLiteral("qelo-gateway-manual-20241120-074411.tgz"), 1732088651, 52340),
                           lineFor(QStringLiteral("qelo-gateway-manual-20241115-181502.tgz"), 1731694502, 51877),
                           lineFor(QStringLiteral("qelo-gateway-manual-20241101-093000.tgz"), 1730453400, 48213)}));
}

// ---- Identity: host name, release files ----------------------------------------------------

SimulatedController::Options identity(const QString &hostname, bool wbRelease,
                                      const QString &osPrettyName = QStringLiteral("Debian GNU/Linux 11 (bullseye)"))
{
    SimulatedController::Options options = SimulatedController::withHostname(hostname);
    options.wbRelease = wbRelease;
    options.osPrettyName = osPrettyName;
    return options;
}

TEST(ProbeScript, TellsTheControllerFromItsNameAndReleaseFiles)
{
    SimulatedController::Options emptyRelease = SimulatedController::withHostname(QStringLiteral("controller"));
    emptyRelease.wbVersion.clear();
    emptyRelease.wbProduct.clear();

    const struct {
        const char *what;
        SimulatedController::Options options;
        const char *isWb;
        QString model;
        QString serial;
        const char *wbVersion;
    } cases[] = {
        {"serial after the hyphen", identity(QStringLiteral("wb-7A2KX4C1"), true), "1",
         QStringLiteral("Wiren Board 7.4.1"), QStringLiteral("7A2KX4C1"), "2024.10.3"},
        {"no hyphen", identity(QStringLiteral("controller"), true), "1", QStringLiteral("Wiren Board 7.4.1"), noSerial,
         "2024.10.3"},
        {"underscore in the last part", identity(QStringLiteral("wb-7A2K_X4"), true), "1",
         QStringLiteral("Wiren Board 7.4.1"), noSerial, "2024.10.3"},
        {"nothing after the hyphen", identity(QStringLiteral("wb-"), true), "1", QStringLiteral("Wiren Board 7.4.1"),
         noSerial, "2024.10.3"},
        {"last of several hyphens", identity(QStringLiteral("a-b-c3"), true), "1", QStringLiteral("Wiren Board 7.4.1"),
         QStringLiteral("c3"), "2024.10.3"},
        {"os-release only, maker in the host name", SimulatedController::osReleaseOnly(), "1",
         QStringLiteral("Debian GNU/Linux 11 (bullseye)"), QStringLiteral("AB12CD34"), "11"},
        {"os-release only, maker nowhere", identity(QStringLiteral("controller"), false), "0",
         QStringLiteral("Debian GNU/Linux 11 (bullseye)"), noSerial, "11"},
        {"os-release only, maker in the model, any case",
         identity(QStringLiteral("controller"), false, QStringLiteral("WirenBOARD OS (bullseye)")), "1",
         QStringLiteral("WirenBOARD OS (bullseye)"), noSerial, "11"},
        {"os-release only, maker in capitals in the host name", identity(QStringLiteral("WIRENBOARD-7A2K"), false), "1",
         QStringLiteral("Debian GNU/Linux 11 (bullseye)"), QStringLiteral("7A2K"), "11"},
        {"os-release only, maker not written as one word", identity(QStringLiteral("wiren-board"), false), "0",
         QStringLiteral("Debian GNU/Linux 11 (bullseye)"), QStringLiteral("board"), "11"},
        {"wb-release without VERSION and PRODUCT", emptyRelease, "1", QStringLiteral("Debian GNU/Linux 11 (bullseye)"),
         noSerial, "11"},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedController controller(c.options);
        ASSERT_TRUE(controller.start()) << str(controller.lastError());
        const ProbeAnswer answer = prober.probe(controller);
        EXPECT_EQ(answer[QStringLiteral("hostname")], c.options.hostname);
        EXPECT_EQ(answer[QStringLiteral("is_wb")], QString::fromUtf8(c.isWb));
        EXPECT_EQ(answer[QStringLiteral("model")], c.model);
        EXPECT_EQ(answer[QStringLiteral("serial")], c.serial);
        EXPECT_EQ(answer[QStringLiteral("wb_version")], QString::fromUtf8(c.wbVersion));
    }
}

// ---- The gateway ---------------------------------------------------------------------------

TEST(ProbeScript, ReportsTheGatewaysStateInEachScenario)
{
    SimulatedController::Options unitOnly = SimulatedController::fresh();
    unitOnly.gateway.unitFileOnly = true;

    const struct {
        const char *what;
        SimulatedController::Options options;
        const char *installed;
        const char *active;
        const char *healthy;
        QString version;
        QString revision;
    } cases[] = {
        {"fresh controller", SimulatedController::fresh(), "0", "0", "0", notInstalled, QString()},
        {"healthy", SimulatedController::healthyGateway(), "1", "1", "1", QStringLiteral("1.4.2"), healthyRevision},
        {"installed, stopped", SimulatedController::stoppedGateway(), "1", "0", "0", QStringLiteral("1.4.2"),
         QString()},
        {"running, not healthy", SimulatedController::unhealthyGateway(), "1", "1", "0", QStringLiteral("1.4.2"),
         healthyRevision},
        {"only the unit file left", unitOnly, "1", "0", "0", notInstalled, QString()},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedController controller(c.options);
        ASSERT_TRUE(controller.start()) << str(controller.lastError());
        const ProbeAnswer answer = prober.probe(controller);
        EXPECT_EQ(answer[QStringLiteral("gateway_installed")], QString::fromUtf8(c.installed));
        EXPECT_EQ(answer[QStringLiteral("gateway_active")], QString::fromUtf8(c.active));
        EXPECT_EQ(answer[QStringLiteral("gateway_healthy")], QString::fromUtf8(c.healthy));
        EXPECT_EQ(answer[QStringLiteral("gateway_version")], c.version);
        EXPECT_EQ(answer[QStringLiteral("gateway_revision")], c.revision);
    }
}

TEST(ProbeScript, ReadsTheVersionFromTheVersionFile)
{
    SimulatedController controller(SimulatedController::healthyGateway());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    const QString versionFile = controller.pathOf(QStringLiteral("/opt/qelo-gateway/VERSION"));

    const struct {
        const char *what;
        std::optional<QByteArray> content; // none: no VERSION file
        QString version;
    } cases[] = {
        {"no VERSION file", std::nullopt, notInstalled},
        {"no version member", QByteArray("{\"name\": \"qelo-gateway\"}\n"), noVersion},
        {"empty file", QByteArray(), noVersion},
        {"blanks around the colon", QByteArray("{ \"version\" :\t\"2.0.1\" }\n"), QStringLiteral("2.0.1")},
        {"no blanks", QByteArray("{\"version\":\"2.0.1-beta\",\"name\":\"q\"}"), QStringLiteral("2.0.1-beta")},
        {"first of two lines", QByteArray("\"version\": \"1.0\"\n\"version\": \"1.1\"\n"), QStringLiteral("1.0")},
        {"version not a string", QByteArray("{\"version\": 3}\n"), noVersion},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(versionFile);
        if (c.content) {
            ASSERT_TRUE(writeFile(versionFile, *c.content));
        }
        const ProbeAnswer answer = prober.probe(controller);
        EXPECT_EQ(answer[QStringLiteral("gateway_version")], c.version);
        EXPECT_EQ(answer[QStringLiteral("gateway_installed")], QStringLiteral("1"));
    }
}

TEST(ProbeScript, ReadsHealthAndRevisionFromTheHealthAnswer)
{
    SimulatedController controller(SimulatedController::healthyGateway());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());

    const struct {
        const char *what;
        bool active;
        std::optional<QString> body;
        const char *healthy;
        QString revision;
    } cases[] = {
        {"one blank", true, QStringLiteral("{\"ok\": true, \"revision\": \"r1\"}"), "1", QStringLiteral("r1")},
        {"no blank", true, QStringLiteral("{\"ok\":true,\"revision\":\"r2\"}"), "1", QStringLiteral("r2")},
        {"two blanks", true, QStringLiteral("{\"ok\":  true, \"revision\": \"r3\"}"), "0", QStringLiteral("r3")},
        {"a tab", true, QStringLiteral("{\"ok\":\ttrue}"), "0", QString()},
        {"not ok", true, QStringLiteral("{\"ok\": false, \"revision\": \"r4\"}"), "0", QStringLiteral("r4")},
        {"ok, no revision", true, QStringLiteral("{\"ok\": true}"), "1", QString()},
        {"blanks around the revision's colon", true, QStringLiteral("{\"ok\": true, \"revision\" :  \"r 5\"}"), "1",
         QStringLiteral("r 5")},
        {"empty answer", true, std::nullopt, "0", QString()},
        {"gateway not running: no answer", false, QStringLiteral("{\"ok\": true, \"revision\": \"r6\"}"), "0",
         QString()},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(controller.setGatewayActive(c.active));
        ASSERT_TRUE(controller.setHealthBody(c.body));
        const ProbeAnswer answer = prober.probe(controller);
        EXPECT_EQ(answer[QStringLiteral("gateway_active")], c.active ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(answer[QStringLiteral("gateway_healthy")], QString::fromUtf8(c.healthy));
        EXPECT_EQ(answer[QStringLiteral("gateway_revision")], c.revision);
    }
}

TEST(ProbeScript, ReportsMqttAndSprutFromTheServices)
{
    SimulatedController controller(SimulatedController::fresh());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());

    const struct {
        const char *what;
        bool mosquitto;
        const char *sprutUnit; // a service that runs; none when empty
        const char *mqtt;
        const char *sprut;
    } cases[] = {
        {"broker runs", true, "", "1", "0"},
        {"broker stopped", false, "", "0", "0"},
        {"sprut service", true, "sprut-hub", "1", "1"},
        {"sprut in another case", true, "SprutHub", "1", "1"},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(controller.setUnitActive(QStringLiteral("mosquitto"), c.mosquitto));
        for (const QString &unit : {QStringLiteral("sprut-hub"), QStringLiteral("SprutHub")})
            QFile::remove(controller.pathOf(QStringLiteral("/etc/qelo-sim/units/") + unit));
        if (*c.sprutUnit) {
            ASSERT_TRUE(controller.setUnitActive(QString::fromUtf8(c.sprutUnit), true));
        }
        const ProbeAnswer answer = prober.probe(controller);
        EXPECT_EQ(answer[QStringLiteral("mqtt_active")], QString::fromUtf8(c.mqtt));
        EXPECT_EQ(answer[QStringLiteral("sprut_found")], QString::fromUtf8(c.sprut));
    }
}

// ---- Backups -------------------------------------------------------------------------------

TEST(ProbeScript, ListsTheNewestTwentyButCountsEveryLargeArchive)
{
    const SimulatedController::Options options = SimulatedController::manyBackups();
    SimulatedController controller(options);
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    const ProbeAnswer answer = Prober().probe(controller);

    QList<SimulatedController::BackupFile> newestFirst = options.backups;
    std::sort(newestFirst.begin(), newestFirst.end(),
              [](const auto &a, const auto &b) { return a.modified > b.modified; });
    const QList<BackupLine> expected = expectedBackupLines(options);
    EXPECT_EQ(expected.size(), 21);
    EXPECT_EQ(answer.backups, expected);

    // 25 archives, of which four hold 1024 bytes or less (two of them among the listed, the
    // newest of all among them), and the before-remove archive.
    EXPECT_EQ(answer[QStringLiteral("backup_count")], QStringLiteral("22"));
    EXPECT_EQ(answer[QStringLiteral("backup_latest")], newestFirst.first().name);
    EXPECT_EQ(newestFirst.first().size, 1024) << "the scenario's newest archive is one that is not counted";
}

TEST(ProbeScript, CountsTheBeforeRemoveArchiveButNeverNamesItTheLatest)
{
    SimulatedController controller(SimulatedController::beforeRemoveOnly());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    const QString beforeRemove = controller.pathOf(QStringLiteral("/root/qelo-gateway-before-remove.tgz"));
    const QString backups = controller.pathOf(QStringLiteral("/root/qelo-backups"));
    Prober prober;

    const ProbeAnswer only = prober.probe(controller);
    EXPECT_EQ(only.backups,
              (QList<BackupLine>{lineFor(QStringLiteral("qelo-gateway-before-remove.tgz"), 1732100000, 61234)}));
    EXPECT_EQ(only[QStringLiteral("backup_count")], QStringLiteral("1"));
    EXPECT_EQ(only[QStringLiteral("backup_latest")], QString());

    // An empty backup folder changes nothing.
    ASSERT_TRUE(QDir().mkpath(backups));
    const ProbeAnswer emptyFolder = prober.probe(controller);
    EXPECT_EQ(emptyFolder.backups.size(), 1);
    EXPECT_EQ(emptyFolder[QStringLiteral("backup_count")], QStringLiteral("1"));
    EXPECT_EQ(emptyFolder[QStringLiteral("backup_latest")], QString());

    // An empty before-remove archive is neither listed nor counted.
    ASSERT_TRUE(writeFile(beforeRemove, QByteArray()));
    const ProbeAnswer emptyArchive = prober.probe(controller);
    EXPECT_TRUE(emptyArchive.backups.isEmpty());
    EXPECT_EQ(emptyArchive[QStringLiteral("backup_count")], QStringLiteral("0"));

    // Neither folder nor archive.
    ASSERT_TRUE(QFile::remove(beforeRemove));
    ASSERT_TRUE(QDir(backups).removeRecursively());
    const ProbeAnswer nothing = prober.probe(controller);
    EXPECT_TRUE(nothing.backups.isEmpty());
    EXPECT_EQ(nothing[QStringLiteral("backup_count")], QStringLiteral("0"));
    EXPECT_EQ(nothing[QStringLiteral("backup_latest")], QString());
}

// ---- LAN address ---------------------------------------------------------------------------

TEST(ProbeScript, TakesTheLanAddressFromTheRouteElseFromTheHostsAddresses)
{
    SimulatedController controller(SimulatedController::lanIpFallback());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    Prober prober;
    EXPECT_EQ(prober.probe(controller)[QStringLiteral("lan_ip")], QStringLiteral("10.0.0.5"));

    const struct {
        const char *what;
        QString route;
        QString addresses;
        QString lanIp;
        std::optional<QString> routeAnswer = std::nullopt; // `ip route get` as it stands
    } cases[] = {
        {"route wins", QStringLiteral("10.9.8.7"), QStringLiteral("10.0.0.5"), QStringLiteral("10.9.8.7")},
        // An LTE modem's link names no gateway: the seventh field would be "0".
        {"point-to-point route", QString(), QStringLiteral("10.0.0.5"), QStringLiteral("100.72.15.9"),
         QStringLiteral("1.1.1.1 dev ppp0 src 100.72.15.9 uid 0\n    cache\n")},
        {"src last on its line", QString(), QStringLiteral("10.0.0.5"), QStringLiteral("10.9.8.6"),
         QStringLiteral("1.1.1.1 via 10.9.8.1 dev eth0 src 10.9.8.6\n    cache\n")},
        {"route without src", QString(), QStringLiteral("192.168.42.1 10.0.0.5"), QStringLiteral("10.0.0.5"),
         QStringLiteral("1.1.1.1 via 10.9.8.1 dev eth0 uid 0\n    cache\n")},
        {"only the controller's own network", QString(), QStringLiteral("192.168.42.1"), QString()},
        {"first address kept", QString(), QStringLiteral("10.1.1.1 192.168.42.7 10.2.2.2"), QStringLiteral("10.1.1.1")},
        {"every 192.168.42. address skipped", QString(), QStringLiteral("192.168.42.10 192.168.42.200 192.168.4.2"),
         QStringLiteral("192.168.4.2")},
        {"no addresses at all", QString(), QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(controller.setRouteSource(c.route));
        ASSERT_TRUE(controller.setRouteAnswer(c.routeAnswer));
        ASSERT_TRUE(controller.setHostAddresses(c.addresses));
        EXPECT_EQ(prober.probe(controller)[QStringLiteral("lan_ip")], c.lanIp);
    }
}

// ---- Controllers unlike the usual one ------------------------------------------------------

SimulatedController::Options changed(SimulatedController::Options options,
                                     const std::function<void(SimulatedController::Options &)> &change)
{
    change(options);
    return options;
}

// Copies made by hand, the newest of all among them: a blank in one name, a backslash (which
// some shells' echo reads as an escape) in the other.
void addHandMadeCopies(SimulatedController::Options &options)
{
    options.backups.append({QStringLiteral("qelo-gateway-manual-20241201-101010 (1).tgz"), 1733047810, 50'000});
    options.backups.append({QStringLiteral("qelo-gateway-manual\\new.tgz"), 1733000000, 49'000});
}

// What the application makes of the probe's answer, read as the check and the verification
// read it, on controllers whose login, network, backups or tools differ from the usual one.
TEST(ProbeScript, ControllersUnlikeTheUsualOneGiveTheirFactsToTheApplication)
{
    const struct {
        const char *what;
        SimulatedController::Options options;
        QString prelude; // what root's start-up files print before the probe's output
        QString lanIp; // empty: the address it is reached at
    } cases[] = {
        {"a greeting without a line feed",
         changed(SimulatedController::healthyGateway(),
                 [](auto &o) { o.bashrcGreeting = QStringLiteral("Welcome! "); }),
         QStringLiteral("Welcome! "), QString()},
        {"a terminal title",
         changed(SimulatedController::healthyGateway(), [](auto &o) { o.bashrcTitle = QStringLiteral("wb"); }),
         QStringLiteral("\x1b]0;wb\x07"), QString()},
        {"the default route over an LTE modem",
         changed(SimulatedController::healthyGateway(), [](auto &o) { o.pppRoute = true; }), QString(),
         QStringLiteral("100.72.15.9")},
        {"backups copied by hand, among many", changed(SimulatedController::manyBackups(), addHandMadeCopies),
         QString(), QString()},
        {"only busybox",
         changed(SimulatedController::manyBackups(),
                 [](auto &o) {
                     addHandMadeCopies(o);
                     o.pppRoute = true;
                     o.busybox = true;
                 }),
         QString(), QStringLiteral("100.72.15.9")},
    };
    Prober prober;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedController controller(c.options);
        ASSERT_TRUE(controller.start()) << str(controller.lastError());
        const SshResult result = prober.run(controller, controller.password());
        EXPECT_TRUE(result.stderr.isEmpty()) << str(result.stderr);
        parseProbe(result.stdout, c.prelude);

        const QMap<QString, QString> values = _parseProbe(result.stdout);
        EXPECT_EQ(values.value(QStringLiteral("QELO_PROBE")), QStringLiteral("1")) << "the check's test of the marker";
        const ControllerInfo info = ControllerInfo::fromProbe(controller.host(), values, _parseBackups(result.stdout));
        EXPECT_TRUE(test::hasHealthyGatewayFacts(info));
        EXPECT_TRUE(info.mqttActive);
        EXPECT_FALSE(info.sprutFound);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+([.,][0-9]+)? (Б|КБ|МБ|ГБ|ТБ|ПБ|ЭБ)$"))
                        .match(info.freeDisk)
                        .hasMatch())
            << str(info.freeDisk);
        const QString lanIp = c.lanIp.isEmpty() ? controller.host() : c.lanIp;
        EXPECT_EQ(info.lanIp, lanIp);
        EXPECT_EQ(info.localUrl(), QStringLiteral("http://%1:8088/").arg(controller.host()));

        QList<BackupLine> backups;
        for (const BackupEntry &entry : info.backups)
            backups.append(lineFor(entry.name, entry.modified.toSecsSinceEpoch(), entry.sizeBytes));
        const QList<BackupLine> expected = expectedBackupLines(c.options);
        EXPECT_EQ(backups, expected);
        EXPECT_EQ(info.backupLatest, expected.first().name);
        const qint64 counted = std::count_if(c.options.backups.cbegin(), c.options.backups.cend(),
                                             [](const auto &backup) { return backup.size > 1024; })
            + (c.options.beforeRemove ? 1 : 0);
        EXPECT_EQ(info.backupCount, counted);
    }
}

// ---- Logins that do not give a probe answer ------------------------------------------------

TEST(ProbeScript, RefusedFactoryPasswordOnAChangedController)
{
    SimulatedController controller(SimulatedController::changedPassword(QStringLiteral("my-0wn-Secret")));
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    Prober prober;
    try {
        prober.run(controller, QStringLiteral("tulipcloud"));
        ADD_FAILURE() << "the factory password was accepted";
    } catch (const std::exception &error) {
        EXPECT_TRUE(isAuthFailure(errorOf(error))) << error.what();
    }
    EXPECT_EQ(prober.probe(controller)[QStringLiteral("hostname")], QStringLiteral("wb-7A2KX4C1"));
}

TEST(ProbeScript, NoMarkerFromALoginThatIsNoShell)
{
    SimulatedController controller(SimulatedController::foreignShell());
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    const SshResult result = Prober().run(controller, controller.password());
    EXPECT_FALSE(result.stdout.isEmpty()) << "the console greets";
    EXPECT_FALSE(result.stdout.split(QLatin1Char('\n')).contains(marker)) << str(result.stdout);
}

// ---- On a network of its own ---------------------------------------------------------------

TEST(ProbeScript, AsksTheGatewaysRealHealthPageOnAControllerWithItsOwnNetwork)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.ownNetwork = true;
    SimulatedController controller(options);
    ASSERT_TRUE(controller.start()) << str(controller.lastError());
    Prober prober;

    const ProbeAnswer running = prober.probe(controller);
    EXPECT_EQ(running[QStringLiteral("gateway_healthy")], QStringLiteral("1"));
    EXPECT_EQ(running[QStringLiteral("gateway_revision")], healthyRevision);
    EXPECT_EQ(running[QStringLiteral("lan_ip")], controller.host());

    ASSERT_TRUE(controller.setGatewayActive(false));
    const ProbeAnswer stopped = prober.probe(controller);
    EXPECT_EQ(stopped[QStringLiteral("gateway_active")], QStringLiteral("0"));
    EXPECT_EQ(stopped[QStringLiteral("gateway_healthy")], QStringLiteral("0"));
    EXPECT_EQ(stopped[QStringLiteral("gateway_revision")], QString());
}

} // namespace
} // namespace qelo
