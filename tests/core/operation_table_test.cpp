// The operation table: a row for every operation there is, each found by the name its runs are
// recorded under; the arguments, the offer and the verification each row's rule gives.

#include "core/operation_table.h"

#include "core/remote_scripts.h"

#include <QMetaEnum>
#include <QSet>

#include <gtest/gtest.h>

namespace qelo {
namespace {

using Op = InstallerOperation;

// An operation added to the enumeration without a row would have no label, no rows and no
// script: every value has exactly one row, found again by its recorded name.
TEST(OperationTable, EveryOperationHasOneRowFoundByItsName)
{
    const QMetaEnum operations = QMetaEnum::fromType<InstallerOperation>();
    ASSERT_GT(operations.keyCount(), 0);
    EXPECT_EQ(operationTable().size(), operations.keyCount());
    QSet<QString> names;
    for (int i = 0; i < operations.keyCount(); ++i) {
        const auto operation = Op(operations.value(i));
        SCOPED_TRACE(operations.key(i));
        const OperationDescriptor &row = describe(operation);
        EXPECT_EQ(row.operation, operation);
        EXPECT_EQ(row.name, QString::fromLatin1(operations.key(i)));
        EXPECT_EQ(operationNamed(row.name), operation);
        EXPECT_FALSE(row.label.isEmpty() || row.icon.isEmpty() || row.description.isEmpty()
                     || row.confirmTitle.isEmpty() || row.confirmText.isEmpty() || row.applyStep.isEmpty()
                     || row.successTitle.isEmpty() || row.runningTitle.isEmpty() || row.localPageNote.isEmpty());
        // An operation that replaces the version says so also when it puts the same one in again.
        EXPECT_EQ(row.againTitle.isEmpty() || row.againText.isEmpty(), !row.replacesVersion);
        // Registering the home is asked for after an install only.
        EXPECT_EQ(row.localPageNote.contains(QStringLiteral("зарегистрируйся")), operation == Op::install);
        EXPECT_NE(row.successMessage, nullptr);
        EXPECT_EQ(row.unverifiedMessage.isEmpty(), row.verification == Verification::healthShown);
        names.insert(row.name);
    }
    EXPECT_EQ(names.size(), operations.keyCount());
    for (const char *unknown : {"", "Update", "reboot", "update "})
        EXPECT_EQ(operationNamed(QString::fromLatin1(unknown)), std::nullopt) << unknown;
}

TEST(OperationTable, TheControllerScreenOffersTheCardsInItsOrder)
{
    QStringList order;
    for (const OperationDescriptor &row : operationTable())
        order << row.name;
    EXPECT_EQ(order, (QStringList{"update", "backup", "restore", "restart", "remove", "install"}));
}

// What a row sends is its script of ours (a file of the build), the installer as it came, or the
// installer inside a script of ours; a script of ours opens with the controller's step and names
// the row's own step, so that the rows move as they should.
TEST(OperationTable, EachRowSendsItsScriptOrTheInstaller)
{
    const QString installer = QStringLiteral("#!/bin/sh\n# QELO installer $1 `id`\necho 'QELO_STEP=x'");
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        const QString sent = row.scriptText(row.downloadsInstaller ? installer : QString());
        if (row.script.isEmpty()) {
            EXPECT_TRUE(row.downloadsInstaller) << "a row that downloads nothing needs a script of its own";
            EXPECT_EQ(sent, installer);
            continue;
        }
        const QString own = RemoteScripts::named(row.script);
        EXPECT_TRUE(own.startsWith(QStringLiteral("set -eu\necho \"QELO_STEP=controller\"\n")));
        EXPECT_EQ(own.contains(QStringLiteral("\nQELO_INSTALLER_TEXT\n")), row.downloadsInstaller);
        if (row.downloadsInstaller) {
            EXPECT_EQ(sent.count(installer), 1);
            EXPECT_FALSE(sent.contains(QStringLiteral("QELO_INSTALLER_TEXT")));
        } else {
            EXPECT_EQ(sent, own);
            if (!row.applyMarker.isEmpty()) {
                EXPECT_TRUE(
                    sent.contains(QStringLiteral("echo \"QELO_STEP=") + row.applyMarker + QStringLiteral("\"\n")));
            }
        }
    }
}

TEST(OperationTable, ArgumentsOfEachOperation)
{
    const QString chosen = QStringLiteral("qelo-gateway-manual-20241120-074411.tgz");
    const struct {
        Op operation;
        std::optional<QString> backup;
        QStringList arguments;
    } cases[] = {
        {Op::install, std::nullopt, {}},
        {Op::update, std::nullopt, {"--update"}},
        {Op::update, chosen, {"--update"}},
        {Op::restore, std::nullopt, {"--restore"}},
        {Op::restore, chosen, {"--restore=" + chosen}},
        {Op::restore, QStringLiteral("a b;c"), {"--restore=a b;c"}},
        {Op::backup, chosen, {}},
        {Op::remove, std::nullopt, {}},
        {Op::restart, chosen, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.operation).name.toStdString() + " " + c.backup.value_or(QString()).toStdString());
        EXPECT_EQ(describe(c.operation).argumentsFor(c.backup), c.arguments);
    }
}

TEST(OperationTable, OfferedAndVerifiedByTheFactsOfTheController)
{
    struct Facts {
        bool installed;
        bool healthy;
        qint64 backups;
    };
    const struct {
        Op operation;
        Facts facts;
        bool offered;
        bool verified;
    } cases[] = {
        {Op::install, {false, false, 0}, true, false}, {Op::install, {true, true, 0}, false, true},
        {Op::update, {true, true, 0}, true, true},     {Op::update, {true, false, 2}, true, false},
        {Op::update, {false, false, 2}, false, false}, {Op::restore, {true, true, 0}, false, true},
        {Op::restore, {true, true, 1}, true, true},    {Op::restore, {false, false, 1}, false, false},
        {Op::backup, {true, false, 0}, true, false},   {Op::remove, {true, true, 3}, true, false},
        {Op::remove, {false, false, 3}, false, true},  {Op::restart, {true, true, 0}, true, true},
        {Op::restart, {true, false, 0}, true, false},  {Op::restart, {false, false, 0}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.operation).name.toStdString());
        ControllerInfo info;
        info.gatewayInstalled = c.facts.installed;
        info.gatewayActive = c.facts.healthy;
        info.gatewayHealthy = c.facts.healthy;
        info.backupCount = c.facts.backups;
        EXPECT_EQ(describe(c.operation).offeredFor(info), c.offered);
        EXPECT_EQ(describe(c.operation).offeredFor(QVariant::fromValue(info)), c.offered);
        EXPECT_EQ(describe(c.operation).verifiedBy(info), c.verified);
    }
    EXPECT_FALSE(describe(Op::install).offeredFor(QVariant())) << "no facts, no operation";
}

// The probe after an operation names the fact that failed, for the engineering log, and the
// user's message fits that fact: a gateway that does not run is never said to have started.
TEST(OperationTable, AVerificationTellsWhichFactFailed)
{
    struct Facts {
        bool installed;
        bool active;
        bool healthy;
        const char *version;
    };
    const std::optional<QString> cloud = QStringLiteral("1.5.0");
    const struct {
        const char *name;
        Op operation;
        Facts facts;
        std::optional<QString> expected;
        const char *fact; // none: verified
        const char *message; // none: not a failure of the operation
    } cases[] = {
        {"installed and healthy", Op::install, {true, true, true, "1.5.0"}, cloud, nullptr, nullptr},
        {"update to the cloud's version", Op::update, {true, true, true, "1.5.0"}, cloud, nullptr, nullptr},
        {"update with no cloud version known", Op::update, {true, true, true, "1.4.2"}, std::nullopt, nullptr, nullptr},
        // Only an update promises the cloud's version; a restore goes back to an older one.
        {"restore to an older version", Op::restore, {true, true, true, "1.4.2"}, cloud, nullptr, nullptr},
        {"update left the old version",
         Op::update,
         {true, true, true, "1.4.2"},
         cloud,
         "Версия QELO Gateway после операции — 1.4.2, а облако публикует 1.5.0.",
         "Шлюз работает, но на версии 1.4.2, а не 1.5.0 из облака. Подробности — в инженерном логе."},
        {"not connected",
         Op::update,
         {true, true, false, "1.5.0"},
         cloud,
         "QELO Gateway запущен, но не подключён к оборудованию.",
         "Шлюз запустился, но не подключился к оборудованию. Контроллер должен был вернуться на прошлую версию — "
         "проверь инженерный лог."},
        {"not running",
         Op::install,
         {true, false, false, "1.5.0"},
         cloud,
         "QELO Gateway установлен, но не запущен.",
         "Шлюз после операции не запущен. Подробности — в инженерном логе."},
        {"not installed",
         Op::restore,
         {false, false, false, ""},
         cloud,
         "QELO Gateway не установлен: на контроллере его нет.",
         "Шлюз после операции не запущен. Подробности — в инженерном логе."},
        {"removed", Op::remove, {false, false, false, ""}, cloud, nullptr, nullptr},
        {"still installed after remove",
         Op::remove,
         {true, true, true, "1.4.2"},
         cloud,
         "QELO Gateway всё ещё установлен после удаления (версия 1.4.2, запущен).",
         "Gateway не удалён: после удаления он всё ещё на контроллере. Открой инженерный лог."},
        {"restarted and connected", Op::restart, {true, true, true, "1.4.2"}, cloud, nullptr, nullptr},
        {"restarted, not connected",
         Op::restart,
         {true, true, false, "1.4.2"},
         cloud,
         "QELO Gateway запущен, но не подключён к оборудованию.",
         "Шлюз перезапустился, но не подключился к оборудованию. Подробности — в инженерном логе."},
        {"not running after the restart",
         Op::restart,
         {true, false, false, "1.4.2"},
         cloud,
         "QELO Gateway установлен, но не запущен.",
         "Шлюз после операции не запущен. Подробности — в инженерном логе."},
        {"backup of a gateway off the hardware",
         Op::backup,
         {true, true, false, "1.4.2"},
         cloud,
         "QELO Gateway запущен, но не подключён к оборудованию.",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerInfo info;
        info.gatewayInstalled = c.facts.installed;
        info.gatewayActive = c.facts.active;
        info.gatewayHealthy = c.facts.healthy;
        info.gatewayVersion = QString::fromUtf8(c.facts.version);
        const auto finding = describe(c.operation).findingAgainst(info, c.expected);
        if (!c.fact) {
            EXPECT_FALSE(finding.has_value()) << finding->fact.toStdString();
            continue;
        }
        ASSERT_TRUE(finding.has_value());
        EXPECT_EQ(finding->fact, QString::fromUtf8(c.fact));
        if (c.message) {
            EXPECT_EQ(finding->message, QString::fromUtf8(c.message));
        }
    }
}

} // namespace
} // namespace qelo
