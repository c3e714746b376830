// The operation table: a row for every operation there is, each found by the name its runs are
// recorded under; the arguments, the offer and the verification each row's rule gives.

#include "core/operation_table.h"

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
                     || row.successTitle.isEmpty());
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
    EXPECT_EQ(order, (QStringList{"update", "backup", "restore", "remove", "install"}));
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
        {Op::remove, {false, false, 3}, false, true},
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

} // namespace
} // namespace qelo
