// The operations end to end: a simulated controller reached over SSH, the vendor's
// installer stand-in served over HTTPS by a loopback stand-in of the vendor's site, the rows as
// they move, the log, the verification probe, the result and its report.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "core/list_models.h"
#include "core/operation_table.h"

#include "fixtures/controller/simulated_controller.h"
#include "fixtures/vendor/vendor_server.h"
#include "support/async_test.h"
#include "support/checked_controller_test.h"
#include "support/step_rows.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qelo::test {
namespace {

using Op = InstallerOperation;

const QString kUnhealthy = QStringLiteral("Шлюз запустился, но не подключился к оборудованию. Контроллер должен был "
                                          "вернуться на прошлую версию — проверь инженерный лог.");

QByteArray fileOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Operations : public CheckedControllerTest {
protected:
    Operations()
        : CheckedControllerTest(2s)
    {
    }

    // A controller screen for a port where nothing listens: what fails before the script runs
    // needs no controller.
    void unreachableWithRefusedPort();

    // Runs the operation and records every distinct row word it passes through.
    void perform(Op operation, std::optional<QString> backupName = std::nullopt)
    {
        lastOperation = operation;
        history.clear();
        InstallerControllerSeam(*c).addListener([this] {
            const QString word = rowsOf(*c);
            if (history.isEmpty() || history.last() != word)
                history.append(word);
        });
        await(c->perform(operation, std::move(backupName)), 180s);
        ASSERT_EQ(c->page(), InstallerPage::complete);
        ASSERT_TRUE(c->result().has_value());
    }

    // The result's message; for a failure, what follows its opening that names the operation,
    // which is checked here.
    QString message() const
    {
        const QString &text = c->result()->message;
        if (c->result()->success)
            return text;
        const QString opening = QStringLiteral("Операция «%1» не удалась. ").arg(describe(lastOperation).label);
        EXPECT_TRUE(text.startsWith(opening)) << text.toStdString();
        return text.startsWith(opening) ? text.sliced(opening.size()) : text;
    }
    bool succeeded() const { return c->result()->success; }
    QString onController(const QString &path) const { return sim->pathOf(path); }
    QStringList backupNames() const
    {
        QStringList names;
        for (const BackupEntry &entry : c->info()->backups)
            names.append(entry.name);
        return names;
    }

    QStringList history;
    Op lastOperation = Op::install;
};

// ---- Success ---------------------------------------------------------------------------------

TEST_F(Operations, InstallOnAFreshController)
{
    ASSERT_TRUE(checked(SimulatedController::fresh()));
    c->setPort(QStringLiteral(" 0x") + QString::number(sim->port(), 16)); // integer text, as the check read it
    perform(Op::install);

    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("QELO Gateway установлен"));
    EXPECT_EQ(message(), QStringLiteral("Версия 1.5.0. Открой локальную страницу и зарегистрируй дом."));
    // controller, download, apply, verify: the moments of an install, one after the other.
    EXPECT_EQ(history, (QStringList{"RWWW", "RRWW", "RDWW", "DDRW", "DDDR", "DDDD"}));
    ASSERT_TRUE(c->info().has_value());
    EXPECT_TRUE(c->info()->gatewayHealthy);
    EXPECT_EQ(c->info()->gatewayVersion, QStringLiteral("1.5.0"));
    EXPECT_EQ(c->info()->gatewayRevision, QStringLiteral("r2024.12.2-9b1d0e4"));
    // The log is what the controller printed, nothing of the verification probe.
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_STEP=install\n")));
    EXPECT_FALSE(c->log().contains(QStringLiteral("QELO_PROBE")));
    EXPECT_FALSE(c->error().has_value());
    EXPECT_TRUE(sim->systemctlCalls().contains(QStringLiteral("enable qelo-gateway")));
    // The report of the result carries the facts measured after the install.
    EXPECT_TRUE(
        c->result()->report().contains(QStringLiteral("\nGateway: Работает, версия 1.5.0 (r2024.12.2-9b1d0e4)\n")));
    EXPECT_TRUE(c->result()->report().endsWith(QStringLiteral("--- инженерный лог ---\n") + c->log()));
}

// A gateway with some data, so that its archives are of a size the probe counts.
SimulatedController::Options withData(SimulatedController::Options options)
{
    options.gatewayPayloadBytes = 64 * 1024;
    return options;
}

TEST_F(Operations, UpdateKeepsACopyFirst)
{
    ASSERT_TRUE(checked(withData(SimulatedController::healthyGateway())));
    perform(Op::update);

    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("Gateway обновлён"));
    EXPECT_EQ(message(), QStringLiteral("Версия 1.5.0. Конфигурация дома и привязка к облаку сохранены."));
    // controller, download, backup, apply, verify; "QELO_STEP=backup" finds backup running
    // already, "QELO_STEP=update" marks it done.
    EXPECT_EQ(history, (QStringList{"RWWWW", "RRWWW", "RDWWW", "DDRRW", "DDDRW", "DDDDR", "DDDDD"}));
    EXPECT_EQ(c->info()->gatewayVersion, QStringLiteral("1.5.0"));
    EXPECT_EQ(c->info()->backupCount, 4);
    EXPECT_TRUE(backupNames().filter(QStringLiteral("before-update")).size() == 1)
        << backupNames().join(' ').toStdString();
    // The home's configuration stays.
    EXPECT_EQ(fileOf(onController(QStringLiteral("/opt/qelo-gateway/config/home.json"))),
              QStringLiteral("{\"rooms\": [\"Гостиная\"], \"devices\": 4}\n").toUtf8());
}

// The cloud publishes what is installed: the update puts it in again, and says so.
TEST_F(Operations, UpdateToTheSameVersionIsAReinstall)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(c->info().has_value());
    InstallerControllerSeam(*c).setCloud(std::nullopt, c->info()->gatewayRevision);
    perform(Op::update);

    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_TRUE(c->reinstalling());
    EXPECT_EQ(c->result()->title, QStringLiteral("Gateway переустановлен"));
    EXPECT_EQ(c->steps()->data(c->steps()->index(3), StepList::TitleRole).toString(),
              QStringLiteral("Переустанавливаем Gateway"));

    // A newer revision in the cloud: an update again.
    InstallerControllerSeam(*c).setPage(InstallerPage::controller);
    InstallerControllerSeam(*c).setCloud(std::nullopt, QStringLiteral("r-newer"));
    perform(Op::update);
    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_FALSE(c->reinstalling());
    EXPECT_EQ(c->result()->title, QStringLiteral("Gateway обновлён"));
}

TEST_F(Operations, BackupMakesATestedArchive)
{
    ASSERT_TRUE(checked(withData(SimulatedController::healthyGateway())));
    perform(Op::backup);

    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("Копия создана"));
    // No download row; the copy's own line finishes the backup row, and apply stays running until
    // the exit status is known.
    EXPECT_EQ(history, (QStringList{"RWWW", "DRRW", "DDRW", "DDDR", "DDDD"}));
    EXPECT_EQ(c->info()->backupCount, 4);
    const QString newest = c->info()->backupLatest;
    EXPECT_TRUE(newest.startsWith(QStringLiteral("qelo-gateway-manual-"))) << newest.toStdString();
    EXPECT_EQ(message(), QStringLiteral("Копий на контроллере: 4, свежая: ") + newest + QLatin1Char('.'));
    const QStringList files = QDir(onController(QStringLiteral("/root/qelo-backups"))).entryList(QDir::Files);
    EXPECT_TRUE(files.contains(newest));
    EXPECT_TRUE(files.filter(QStringLiteral(".partial")).isEmpty());
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_BACKUP=/root/qelo-backups/") + newest));
    EXPECT_FALSE(c->log().contains(QStringLiteral("QELO_PROBE")));
}

TEST_F(Operations, RestoreTheChosenCopyOrTheNewest)
{
    struct Case {
        const char *name;
        std::optional<QString> backup;
    };
    for (const Case &k :
         {Case{"chosen", QStringLiteral("qelo-gateway-manual-20241101-093000.tgz")}, Case{"newest", std::nullopt}}) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
        perform(Op::restore, k.backup);

        EXPECT_TRUE(succeeded()) << message().toStdString();
        EXPECT_EQ(c->result()->title, QStringLiteral("Состояние восстановлено"));
        EXPECT_EQ(
            message(),
            QStringLiteral("Контроллер вернулся к сохранённой копии вместе с комнатами, устройствами и доступами."));
        EXPECT_EQ(history, (QStringList{"RWWWW", "RRWWW", "RDWWW", "DDRRW", "DDDRW", "DDDDR", "DDDDD"}));
        // The archives the scenario made hold the template's older gateway.
        EXPECT_EQ(c->info()->gatewayVersion, QStringLiteral("1.3.0"));
        EXPECT_TRUE(c->info()->gatewayHealthy);
        EXPECT_EQ(backupNames().filter(QStringLiteral("before-restore")).size(), 1)
            << backupNames().join(' ').toStdString();
        EXPECT_EQ(c->info()->gatewayRevision, QStringLiteral("r2024.09.1-1a2b3c4"));
        // Without a choice the installer takes the newest copy itself.
        const QString restored = k.backup.value_or(QStringLiteral("qelo-gateway-manual-20241120-074411.tgz"));
        EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_DONE=QELO Gateway восстановлен из копии ") + restored))
            << c->log().toStdString();
    }
}

TEST_F(Operations, RemoveKeepsTheBeforeRemoveArchive)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    perform(Op::remove);

    EXPECT_TRUE(succeeded()) << message().toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("QELO Gateway удалён"));
    EXPECT_EQ(history, (QStringList{"RWWWW", "RRWWW", "RDWWW", "DDRRW", "DDDRW", "DDDDR", "DDDDD"}));
    ASSERT_TRUE(c->info().has_value());
    EXPECT_FALSE(c->info()->gatewayInstalled);
    EXPECT_TRUE(backupNames().contains(QStringLiteral("qelo-gateway-before-remove.tgz")));
    EXPECT_FALSE(QFileInfo::exists(onController(QStringLiteral("/opt/qelo-gateway"))));
    EXPECT_FALSE(QFileInfo::exists(onController(QStringLiteral("/tmp/qelo-installer-from-app.sh"))));
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_BACKUP=/root/qelo-gateway-before-remove.tgz\n")));
    // Each marker once, as the controller printed it; the wrapper's own lines say whose they are.
    EXPECT_EQ(c->log().count(QStringLiteral("QELO_STEP=remove")), 1) << c->log().toStdString();
    EXPECT_EQ(c->log().count(QStringLiteral("QELO_DONE=")), 1) << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("Обёртка удаления QELO Installer: установщик закончил удаление, копия "
                                                 "до удаления — /root/qelo-gateway-before-remove.tgz.\n")))
        << c->log().toStdString();
}

// The restart runs as every operation does, downloads nothing and copies nothing, and the probe
// after it finds the gateway running and connected: a stopped one comes back.
TEST_F(Operations, RestartBringsTheGatewayBackConnected)
{
    SimulatedController::Options options = SimulatedController::healthyGateway();
    options.gateway.active = false; // stopped, though it would reach the hardware
    ASSERT_TRUE(checked(options));
    ASSERT_FALSE(c->info()->gatewayActive);
    perform(Op::restart);

    EXPECT_TRUE(succeeded()) << message().toStdString() << "\n" << c->log().toStdString();
    EXPECT_EQ(c->result()->title, QStringLiteral("Gateway перезапущен"));
    EXPECT_EQ(message(), QStringLiteral("Версия 1.4.2. Шлюз снова работает и подключён к оборудованию."));
    // controller, apply, verify.
    EXPECT_EQ(history, (QStringList{"RWW", "DRW", "DDR", "DDD"}));
    EXPECT_TRUE(c->info()->gatewayActive);
    EXPECT_TRUE(c->info()->gatewayHealthy);
    EXPECT_EQ(c->info()->backupCount, 3);
    EXPECT_EQ(sim->systemctlCalls(), QStringList{QStringLiteral("restart qelo-gateway")});
    EXPECT_EQ(vendor.requests(kInstallerPath), 0);
    EXPECT_TRUE(c->log().startsWith(QStringLiteral("QELO_STEP=controller\nQELO_STEP=restart\n")))
        << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_DONE=Gateway перезапущен.\n"))) << c->log().toStdString();
}

// The found list's row of the controller says what the operation left on it, at once, not only
// after the next scan; other rows stay as the scan saw them.
TEST_F(Operations, TheFoundListShowsWhatAnOperationLeft)
{
    ASSERT_TRUE(checked(SimulatedController::fresh()));
    CandidateList &list = *c->candidates();
    list.append(ControllerCandidate{sim->host(), false});
    list.append(ControllerCandidate{QStringLiteral("127.0.0.2"), true});
    QSignalSpy rowsChanged(&list, &QAbstractItemModel::dataChanged);
    const auto shownAsInstalled = [&](int row) {
        return list.data(list.index(row), CandidateList::GatewayPortOpenRole).toBool();
    };

    perform(Op::install);
    ASSERT_TRUE(succeeded()) << message().toStdString();
    EXPECT_TRUE(shownAsInstalled(0));
    EXPECT_TRUE(shownAsInstalled(1));
    EXPECT_EQ(rowsChanged.count(), 1);
    // And the name the controller gives itself, so that rows can be told apart.
    EXPECT_EQ(list.at(0).name, c->info()->hostname);
    EXPECT_FALSE(list.at(0).name.isEmpty());
    EXPECT_TRUE(list.at(1).name.isEmpty());

    c->back(InstallerPage::controller);
    perform(Op::remove);
    ASSERT_TRUE(succeeded()) << message().toStdString();
    EXPECT_FALSE(shownAsInstalled(0));
    EXPECT_TRUE(shownAsInstalled(1)); // another controller, not looked at
    EXPECT_EQ(rowsChanged.count(), 2);
}

// ---- Download failures: no controller is reached -----------------------------------------

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed again when `server` goes: a refused port
}

void Operations::unreachableWithRefusedPort()
{
    c = std::make_unique<InstallerController>(settings());
    InstallerControllerSeam seam(*c);
    seam.setSelected(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
    c->setPort(QString::number(closedPort()));
    seam.setPage(InstallerPage::controller);
}

TEST_F(Operations, DownloadFailuresEndBeforeTheController)
{
    const QString late = QStringLiteral(
        "Сайт 127.0.0.1 не отдал установщик вовремя. Проверь подключение к интернету и попробуй ещё раз.");
    VendorServer plain(VendorServer::Transport::plainHttp);
    VendorServer untrusted(VendorServer::Transport::untrustedTls);
    ASSERT_TRUE(plain.listen() && untrusted.listen());
    plain.setAnswer(kInstallerPath, VendorServer::installer(VendorServer::standInInstaller()));
    untrusted.setAnswer(kInstallerPath, VendorServer::installer(VendorServer::standInInstaller()));
    VendorServer::Answer trickling = VendorServer::installer(VendorServer::standInInstaller());
    trickling.trickleMs = 200; // far more than the 2 s limit in all, though never silent long

    struct Case {
        const char *name;
        VendorServer::Answer answer;
        QString message;
        QString location = {}; // another location than the stand-in's
    };
    const Case cases[] = {
        {"404", VendorServer::status(404), QStringLiteral("Официальный установщик недоступен (код 404).")},
        {"500", VendorServer::status(500), QStringLiteral("Официальный установщик недоступен (код 500).")},
        {"empty body", VendorServer::installer(QByteArray()),
         QStringLiteral("Официальный установщик недоступен (код 200).")},
        {"not the installer", VendorServer::installer("#!/bin/sh\necho qelo\n"),
         QStringLiteral("С 127.0.0.1 пришёл не установщик QELO.")},
        {"invalid UTF-8", VendorServer::installer("# QELO \xff\xfe\n"),
         QStringLiteral("Установщик с 127.0.0.1 пришёл с повреждёнными символами, запускать его нельзя.")},
        {"slow head", VendorServer::slow(VendorServer::installer(VendorServer::standInInstaller()), 5000), late},
        {"slow body", trickling, late},
        {"silent", VendorServer::silence(), late},
        {"redirect to plain HTTP", VendorServer::redirect(302, plain.url(kInstallerPath).toUtf8()),
         QStringLiteral("Установщик с 127.0.0.1 предлагается без защищённого соединения (HTTPS), такой не скачиваем.")},
        {"plain HTTP location",
         {},
         QStringLiteral("Установщик с 127.0.0.1 предлагается без защищённого соединения (HTTPS), такой не скачиваем."),
         plain.url(kInstallerPath)},
        {"unknown authority",
         {},
         QStringLiteral("Сертификат 127.0.0.1 не прошёл проверку, установщик не скачан."),
         untrusted.url(kInstallerPath)},
        {"nobody listens",
         {},
         QStringLiteral("Сайт 127.0.0.1 недоступен с этого компьютера, установщик не скачан. Проверь подключение к "
                        "интернету."),
         QStringLiteral("https://127.0.0.1:%1/install.sh").arg(closedPort())},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vendor.setAnswer(kInstallerPath, k.answer);
        InstallerSettings s = settings();
        if (!k.location.isEmpty())
            s.installerUrl = QUrl(k.location);
        c = std::make_unique<InstallerController>(s);
        InstallerControllerSeam seam(*c);
        seam.setSelected(ControllerCandidate{QStringLiteral("127.0.0.1"), false});
        c->setPort(QString::number(closedPort()));
        seam.setError(QStringLiteral("an error of the screen before"));
        seam.setPage(InstallerPage::controller);
        perform(Op::update);

        EXPECT_FALSE(succeeded());
        EXPECT_EQ(c->result()->title, QStringLiteral("Не получилось"));
        EXPECT_EQ(message(), k.message);
        EXPECT_EQ(rowsOf(*c), QStringLiteral("FFWWW"));
        EXPECT_FALSE(c->error().has_value());
        // The log keeps the technical account, once; the user reads the sentence.
        EXPECT_TRUE(c->log().startsWith(QStringLiteral("Техническая причина: Installer download from ")))
            << c->log().toStdString();
        EXPECT_EQ(c->log().count(QLatin1Char('\n')), 1) << c->log().toStdString();
        const QStringList report = c->result()->report().split(QLatin1Char('\n'));
        ASSERT_EQ(report.size(), 18); // the log, the last of 17 lines, ends with a line feed
        EXPECT_TRUE(c->result()->report().endsWith(QStringLiteral("--- инженерный лог ---\n") + c->log()));
        EXPECT_EQ(report[3], QStringLiteral("Результат: ошибка"));
        EXPECT_EQ(report[4], QStringLiteral("Сообщение: Операция «Обновить Gateway» не удалась. ") + k.message);
    }
    // The redirect was asked for, and its plain target never was.
    EXPECT_EQ(plain.requests(kInstallerPath), 0);
}

// An installer that broke off on its way, or one far larger than any installer, is refused
// before anything is sent: the controller sees no login after its check.
TEST_F(Operations, BrokenOrOversizedInstallersNeverReachTheController)
{
    // The oversized answers stay open, so only the refusal as soon as the size is known ends them
    // before the limit. A generous limit keeps 16 MiB over TLS on a slow (sanitized, busy) machine
    // from reaching the limit first; a missing refusal still shows, as the limit's own words.
    setDownloadLimit(60s);
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    const qsizetype loginsOfTheCheck = sim->serverLog().count(QStringLiteral("Accepted password"));
    ASSERT_EQ(loginsOfTheCheck, 1) << sim->serverLog().toStdString();

    const QString broken = QStringLiteral("Установщик с 127.0.0.1 пришёл не целиком, запускать его нельзя.");
    const QString tooLarge = QStringLiteral("Установщик с 127.0.0.1 больше 16 МБ, такой не запускаем.");
    const QByteArray installer = VendorServer::standInInstaller();
    constexpr qint64 limit = 16 * 1024 * 1024;
    struct Case {
        const char *name;
        VendorServer::Answer answer;
        QString message;
    };
    const Case cases[] = {
        {"short of its Content-Length", VendorServer::cutShort(installer), broken},
        {"chunked without the last chunk", VendorServer::unfinishedChunks(installer), broken},
        {"reset mid-body", VendorServer::resetMidBody(installer), broken},
        // Both stay open after what they sent: only a refusal as soon as the size is known ends
        // them before the download's time limit.
        {"announced one byte over 16 MiB", VendorServer::oversizedAnnounced(limit + 1), tooLarge},
        {"counted over 16 MiB, no length told", VendorServer::oversizedCounted(limit + 64 * 1024), tooLarge},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vendor.setAnswer(kInstallerPath, k.answer);
        perform(Op::update);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), k.message);
        EXPECT_EQ(rowsOf(*c), QStringLiteral("FFWWW"));
        EXPECT_TRUE(c->log().startsWith(QStringLiteral("Техническая причина: "))) << c->log().toStdString();
        c->back(InstallerPage::controller);
    }
    EXPECT_EQ(sim->serverLog().count(QStringLiteral("Accepted password")), loginsOfTheCheck);
    EXPECT_TRUE(sim->systemctlCalls().isEmpty()) << sim->systemctlCalls().join(' ').toStdString();
    EXPECT_TRUE(fileOf(onController(QStringLiteral("/opt/qelo-gateway/VERSION"))).contains("1.4.2"));
}

TEST_F(Operations, AnHttpsRedirectIsFollowed)
{
    vendor.setAnswer(kInstallerPath,
                     VendorServer::redirect(301, vendor.url(QStringLiteral("/v2/install.sh")).toUtf8()));
    vendor.setAnswer(QStringLiteral("/v2/install.sh"), VendorServer::installer(VendorServer::standInInstaller()));
    unreachableWithRefusedPort();
    perform(Op::install);
    // The download went through; the controller then refused the connection: nothing began there,
    // and the row that failed is the one that reaches the controller.
    EXPECT_EQ(vendor.requests(QStringLiteral("/v2/install.sh")), 1);
    EXPECT_EQ(message(),
              QStringLiteral("Контроллер отказал в соединении: SSH может быть выключен или занят другой порт."));
    EXPECT_EQ(rowsOf(*c), QStringLiteral("FDWW"));
}

// ---- Failures on the controller -------------------------------------------------------------

TEST_F(Operations, ScriptFailuresTakeTheErrorLineOrTheCode)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    struct Case {
        const char *mode;
        QString message;
        QString rows;
    };
    const Case cases[] = {
        {"refuse", QStringLiteral("Сервер QELO отказал в установке: лицензия этого контроллера не подтверждена."),
         "DDFFW"},
        {"fail-silently", QStringLiteral("Операция завершилась с кодом 7."), ""},
        // Killed by SIGKILL: the controller's shell reports 128 + 9.
        {"killed", QStringLiteral("Операция завершилась с кодом 137."), ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        ASSERT_TRUE(sim->setVendorMode(QString::fromLatin1(k.mode)));
        const std::optional<ControllerInfo> before = c->info();
        perform(Op::update);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), k.message);
        if (!k.rows.isEmpty()) {
            EXPECT_EQ(rowsOf(*c), k.rows);
        }
        EXPECT_EQ(c->steps()->stateOf(QStringLiteral("apply")), RunStepState::failed);
        EXPECT_EQ(c->steps()->stateOf(QStringLiteral("verify")), RunStepState::waiting);
        // No verification after a failed script: the facts of the check stay.
        EXPECT_EQ(c->info()->gatewayVersion, before->gatewayVersion);
        EXPECT_FALSE(c->log().isEmpty());
        EXPECT_TRUE(c->result()->report().endsWith(c->log()));
        c->back(InstallerPage::controller);
    }
    // Nothing was changed on the controller.
    EXPECT_TRUE(fileOf(onController(QStringLiteral("/opt/qelo-gateway/VERSION"))).contains("1.4.2"));
}

// Our own scripts on a controller without the gateway: nothing to copy or restart, said by the
// script, and nothing made there.
TEST_F(Operations, OwnScriptsWithoutTheGateway)
{
    const struct {
        Op operation;
        QString message;
        QString rows;
    } cases[] = {
        {Op::backup, QStringLiteral("Gateway не установлен, копировать нечего."), "DFFW"},
        {Op::restart, QStringLiteral("Gateway не установлен, перезапускать нечего."), "DFW"},
    };
    ASSERT_TRUE(checked(SimulatedController::fresh()));
    for (const auto &k : cases) {
        SCOPED_TRACE(describe(k.operation).name.toStdString());
        perform(k.operation);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), k.message);
        EXPECT_EQ(rowsOf(*c), k.rows);
        EXPECT_EQ(c->log(), QStringLiteral("QELO_STEP=controller\nQELO_ERROR=") + k.message + QLatin1Char('\n'));
        c->back(InstallerPage::controller);
    }
    EXPECT_FALSE(QFileInfo::exists(onController(QStringLiteral("/root/qelo-backups"))));
    EXPECT_TRUE(sim->systemctlCalls().isEmpty()) << sim->systemctlCalls().join(' ').toStdString();
}

TEST_F(Operations, UnhealthyAfterTheWorkIsAFailureOfTheVerifyRow)
{
    struct Case {
        const char *name;
        SimulatedController::Options scenario;
        Op operation;
    };
    const Case cases[] = {
        {"install", SimulatedController::fresh(), Op::install},
        {"update", SimulatedController::healthyGateway(), Op::update},
        {"restore", SimulatedController::healthyGateway(), Op::restore},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(checked(k.scenario));
        ASSERT_TRUE(sim->setVendorMode(QStringLiteral("unhealthy")));
        perform(k.operation);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), kUnhealthy);
        EXPECT_EQ(history.last(), QString(history.last().size() - 1, QLatin1Char('D')) + QLatin1Char('F'));
        ASSERT_TRUE(c->info().has_value());
        EXPECT_TRUE(c->info()->gatewayInstalled);
        EXPECT_FALSE(c->info()->gatewayHealthy);
        EXPECT_TRUE(c->result()->report().contains(
            QStringLiteral("\nGateway: Запущен, но не подключён к оборудованию, версия ")));
    }
}

TEST_F(Operations, ABackupOfAnUnhealthyGatewaySucceedsWithTheVerifyRowFailed)
{
    ASSERT_TRUE(checked(withData(SimulatedController::unhealthyGateway())));
    perform(Op::backup);
    EXPECT_TRUE(succeeded());
    EXPECT_EQ(c->result()->title, QStringLiteral("Копия создана"));
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDF"));
    EXPECT_EQ(c->info()->backupCount, 1);
}

// A failed update goes back to the previous version by itself; the result says so, the
// gateway is as it was, and the log keeps all the installer printed.
TEST_F(Operations, AFailedUpdateLeavesTheGatewayAsItWas)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("broken")));
    perform(Op::update);
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(message(),
              QStringLiteral("Новая версия не подключилась к оборудованию. Контроллер вернулся на прошлую версию."));
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDFW"));
    EXPECT_TRUE(fileOf(onController(QStringLiteral("/opt/qelo-gateway/VERSION"))).contains("\"1.4.2\""));
    EXPECT_TRUE(fileOf(onController(QStringLiteral("/etc/qelo-sim/health"))).contains("r2024.11.5-7f3c2a1"));
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_STEP=update")));
    EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_ERROR=Новая версия")));
    EXPECT_TRUE(c->result()->report().endsWith(QStringLiteral("--- инженерный лог ---\n") + c->log()));
}

// A disk without room for a run's records starts nothing and says so; a disk that fills up while
// a backup runs stops it without a final archive, says so, and an update refuses to touch the
// gateway without its own copy.
TEST_F(Operations, AFullDiskLeavesNoUntestedArchive)
{
    const struct {
        const char *what;
        qint64 disk;
        QString message; // of the backup
    } cases[] = {
        {"no room to begin", 1 << 20,
         QStringLiteral("На контроллере не хватает места на диске, чтобы начать операцию: освободи место в /root и "
                        "повтори.")},
        {"filled by the archive", 3 << 20,
         QStringLiteral("На контроллере кончилось место на диске, и операция не смогла дойти до конца. Освободи "
                        "место в /root и повтори.")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SimulatedController::Options options = SimulatedController::healthyGateway();
        options.rootDiskBytes = k.disk;
        options.gatewayPayloadBytes = 3 << 20;
        ASSERT_TRUE(checked(options));
        const QStringList before =
            QDir(onController(QStringLiteral("/root/qelo-backups"))).entryList({QStringLiteral("*.tgz")}, QDir::Files);

        perform(Op::backup);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), k.message);
        EXPECT_EQ(
            QDir(onController(QStringLiteral("/root/qelo-backups"))).entryList({QStringLiteral("*.tgz")}, QDir::Files),
            before);
        EXPECT_TRUE(c->result()->report().endsWith(c->log()));

        c->back(InstallerPage::controller);
        perform(Op::update);
        EXPECT_FALSE(succeeded());
        // The installer's own words when they found room in the log, else the controller's.
        EXPECT_TRUE(message().contains(QStringLiteral("QELO Gateway не изменён"))
                    || message().startsWith(QStringLiteral("На контроллере")))
            << message().toStdString();
        EXPECT_TRUE(fileOf(onController(QStringLiteral("/opt/qelo-gateway/VERSION"))).contains("\"1.4.2\""));
        c.reset();
        sim.reset();
    }
}

// An uninstaller that reports success but leaves the gateway: what the controller shows wins.
TEST_F(Operations, ARemoveTheControllerContradictsIsAFailure)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("stays")));
    perform(Op::remove);
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(c->result()->title, QStringLiteral("Не получилось"));
    EXPECT_EQ(message(),
              QStringLiteral("Gateway не удалён: после удаления он всё ещё на контроллере. Открой инженерный лог."));
    EXPECT_EQ(rowsOf(*c), QStringLiteral("DDDDF"));
    EXPECT_TRUE(c->log().contains(QStringLiteral("удаление пропущено")));
    // The way back shows the controller as the verification found it.
    c->back(InstallerPage::controller);
    EXPECT_EQ(c->page(), InstallerPage::controller);
    ASSERT_TRUE(c->info().has_value());
    EXPECT_TRUE(c->info()->gatewayInstalled);
    EXPECT_TRUE(c->info()->gatewayHealthy);
    EXPECT_TRUE(QFileInfo::exists(onController(QStringLiteral("/opt/qelo-gateway"))));
}

// The installer's last words may claim success; when the probe after it disagrees, the log ends
// with the fact that failed, in words, and the message names the operation.
TEST_F(Operations, AFailedVerificationWritesItsFindingIntoTheLog)
{
    struct Case {
        const char *name;
        const char *vendorMode;
        const char *cloudVersion; // published by the vendor before the check; none: no answer
        Op operation;
        QString finding;
    };
    const Case cases[] = {
        {"update off the hardware", "unhealthy", nullptr, Op::update,
         QStringLiteral("QELO Gateway запущен, но не подключён к оборудованию.")},
        {"update to another version than the cloud's", "", "1.6.0", Op::update,
         QStringLiteral("Версия QELO Gateway после операции — 1.5.0, а облако публикует 1.6.0.")},
        {"remove that left the gateway", "stays", nullptr, Op::remove,
         QStringLiteral("QELO Gateway всё ещё установлен после удаления (версия 1.4.2, запущен).")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.cloudVersion)
            vendor.setAnswer(QStringLiteral("/install/version"),
                             VendorServer::json(QStringLiteral(R"({"version":"%1","revision":"r-new"})")
                                                    .arg(QString::fromLatin1(k.cloudVersion))
                                                    .toUtf8()));
        else
            vendor.setAnswer(QStringLiteral("/install/version"), VendorServer::status(404));
        ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
        if (k.cloudVersion) {
            ASSERT_TRUE(spinUntil([&] { return c->cloudVersion().has_value(); }, 20s));
        }
        ASSERT_TRUE(sim->setVendorMode(QString::fromLatin1(k.vendorMode)));
        perform(k.operation);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(c->result()->title, QStringLiteral("Не получилось"));
        EXPECT_TRUE(c->result()->message.startsWith(
            QStringLiteral("Операция «%1» не удалась. ").arg(describe(k.operation).label)))
            << c->result()->message.toStdString();
        EXPECT_EQ(c->steps()->stateOf(QStringLiteral("verify")), RunStepState::failed);
        EXPECT_TRUE(c->log().contains(QStringLiteral("QELO_DONE="))) << c->log().toStdString();
        EXPECT_TRUE(
            c->log().endsWith(QStringLiteral("Проверка после операции не прошла: ") + k.finding + QLatin1Char('\n')))
            << c->log().toStdString();
        EXPECT_TRUE(c->result()->report().endsWith(c->log()));
    }
}

// A verification counts only with the probe's whole answer: one that cannot log in any more (the
// script changed root's password), or whose login no longer runs a script (an answer without the
// probe's marker, which would read as "nothing installed"), leaves the operation done but not
// verified, a removal too; after a removal the way back checks the controller afresh.
TEST_F(Operations, AVerificationWithoutTheProbesAnswerChecksNothing)
{
    const QByteArray changesPassword = "# QELO stand-in that changes root's password\n"
                                       "set -eu\n"
                                       "echo QELO_STEP=install\n"
                                       "echo 'root:Other-Pa55-word' | chpasswd\n"
                                       "echo QELO_DONE=ok\n";
    const QByteArray silencesLogin = "# QELO stand-in after which root's login runs nothing\n"
                                     "set -eu\n"
                                     "echo QELO_STEP=remove\n"
                                     "sed -i 's#^root:\\(.*\\):[^:]*$#root:\\1:/bin/true#' /etc/passwd\n"
                                     "echo QELO_DONE=ok\n";
    const QString refused =
        QStringLiteral("Операция прошла, но проверить контроллер не удалось: Контроллер не принял "
                       "логин или пароль. Проверь пользователя (на новом контроллере это root) и пароль.");
    const QString unread = QStringLiteral("Операция прошла, но проверить контроллер не удалось: Контроллер ответил, "
                                          "но проверка не прошла. Открой инженерный лог.");
    struct Case {
        const char *name;
        Op operation;
        QByteArray installer;
        QString message;
    };
    const Case cases[] = {
        {"install, then no login", Op::install, changesPassword, refused},
        {"remove, then no login", Op::remove, changesPassword, refused},
        {"remove, then a login that runs nothing", Op::remove, silencesLogin, unread},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vendor.setAnswer(kInstallerPath, VendorServer::installer(k.installer));
        ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
        const std::optional<ControllerInfo> before = c->info();
        perform(k.operation);
        EXPECT_EQ(c->steps()->stateOf(QStringLiteral("apply")), RunStepState::done);
        EXPECT_FALSE(succeeded());
        EXPECT_EQ(message(), k.message);
        EXPECT_EQ(c->steps()->stateOf(QStringLiteral("verify")), RunStepState::failed);
        EXPECT_TRUE(c->log().contains(QStringLiteral("Техническая причина: "))) << c->log().toStdString();
        if (k.operation == Op::remove) {
            EXPECT_FALSE(c->info().has_value());
            EXPECT_TRUE(c->result()->report().contains(QStringLiteral("\nGateway: —, версия — ()\n")));
        } else {
            EXPECT_EQ(c->info()->gatewayRevision, before->gatewayRevision);
        }
    }
}

// A recognisable password, typed by the user after the factory one was refused, is written
// nowhere: not in the log of the check or of the operation, the report, the saved report or the
// remembered host keys.
TEST_F(Operations, ThePasswordIsWrittenNowhere)
{
    const QString password = QStringLiteral("Узнаваемый-Pa55-7Qx");
    sim = std::make_unique<SimulatedController>(SimulatedController::changedPassword(password));
    ASSERT_TRUE(sim->start()) << sim->lastError().toStdString();
    c = std::make_unique<InstallerController>(settings());
    const QString knownHosts = keys.filePath(QStringLiteral("known_hosts"));
    InstallerControllerSeam(*c).runner()->setKnownHostsPath(knownHosts);
    c->setPort(QString::number(sim->port()));
    c->setManualAddress(sim->host());
    ASSERT_TRUE(c->useManualAddress());
    ASSERT_TRUE(spinUntil([&] { return !c->busy(); }, 60s));
    ASSERT_TRUE(c->needsPassword());
    c->setPassword(password);
    await(c->checkController());
    ASSERT_EQ(c->page(), InstallerPage::controller) << c->error().value_or(QString()).toStdString();
    const QString checkLog = c->log();

    perform(Op::install);
    EXPECT_TRUE(succeeded()) << message().toStdString();
    const std::optional<QString> saved = await(c->saveReport());
    ASSERT_TRUE(saved.has_value());

    const QByteArray secret = password.toUtf8();
    const struct {
        const char *what;
        QByteArray text;
    } places[] = {
        {"log of the check", checkLog.toUtf8()},      {"log of the operation", c->log().toUtf8()},
        {"report", c->result()->report().toUtf8()},   {"saved report", fileOf(*saved)},
        {"remembered host keys", fileOf(knownHosts)},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.what);
        EXPECT_FALSE(place.text.isEmpty());
        EXPECT_FALSE(place.text.contains(secret));
    }
}

// CRLF line ends are turned into LF before the script travels (a CR before the line feed
// would break every line of it); a lone CR stays.
TEST_F(Operations, CrlfInstallerArrivesWithLineFeeds)
{
    ASSERT_TRUE(checked(SimulatedController::fresh()));
    vendor.setAnswer(
        kInstallerPath,
        VendorServer::installer("# QELO\r\nset -eu\r\nprintf 'a\rb' | od -An -c\r\nexit 3\r\n", "text/plain"));
    perform(Op::install);
    EXPECT_EQ(message(), QStringLiteral("Операция завершилась с кодом 3."));
    EXPECT_TRUE(c->log().contains(QStringLiteral("a  \\r   b"))) << c->log().toStdString();
}

// A backup name is data: quotes, a command substitution, a semicolon and a line feed reach the
// installer as one argument and run nothing.
TEST_F(Operations, ARestoreNameIsOneArgument)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    const QString name = QStringLiteral("it's \"$(touch pwned)\"; `touch pwned2`\nx.tgz");
    perform(Op::restore, name);
    EXPECT_FALSE(succeeded());
    EXPECT_EQ(message(),
              QStringLiteral("Копия «it's \"$(touch pwned)\"; `touch pwned2`x.tgz» на контроллере не найдена."));
    for (const char *path : {"/root/pwned", "/root/pwned2", "/tmp/pwned", "/tmp/pwned2"})
        EXPECT_FALSE(QFileInfo::exists(onController(QString::fromLatin1(path)))) << path;
}

// The window closes while an operation runs: the controller is disposed and deleted; the run's
// late output and its end touch nothing.
TEST_F(Operations, AControllerClosedDuringAnOperationIsLeftAlone)
{
    ASSERT_TRUE(checked(SimulatedController::healthyGateway()));
    ASSERT_TRUE(sim->setVendorMode(QStringLiteral("slow 2")));
    int notifiedAfterDispose = 0;
    bool disposed = false;
    InstallerControllerSeam(*c).addListener([&] { notifiedAfterDispose += disposed ? 1 : 0; });
    auto running = c->perform(Op::update, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return c->log().contains(QStringLiteral("QELO_STEP=backup")); }, 60s));
    c->dispose();
    disposed = true;
    c.reset();
    // Past the installer's pause and its end, whatever the controller made of the closed
    // session: nothing here reacts (the sanitizer build sees any touch of the freed controller).
    spinFor(4s);
    EXPECT_EQ(notifiedAfterDispose, 0);
}

} // namespace
} // namespace qelo::test
