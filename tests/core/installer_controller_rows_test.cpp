// The rows of each operation, and how the markers in its output move them.

#include "core/installer_controller.h"
#include "core/installer_controller_rows.h"
#include "core/installer_controller_seam.h"
#include "core/operation_table.h"

#include <gtest/gtest.h>

namespace qelo::test {
namespace {

using Op = InstallerOperation;
using S = RunStepState;

QStringList keysOf(const QList<ProgressStep> &steps)
{
    QStringList keys;
    for (const ProgressStep &step : steps)
        keys.append(step.key);
    return keys;
}

TEST(OperationRows, EachOperationHasItsRowsAllWaiting)
{
    struct Case {
        Op operation;
        QStringList keys;
        QString applyTitle;
    };
    const Case cases[] = {
        {Op::install, {"controller", "download", "apply", "verify"}, "Устанавливаем Gateway"},
        {Op::update, {"controller", "download", "backup", "apply", "verify"}, "Обновляем Gateway"},
        {Op::restore, {"controller", "download", "backup", "apply", "verify"}, "Возвращаем состояние из копии"},
        {Op::backup, {"controller", "backup", "apply", "verify"}, "Создаём копию"},
        {Op::remove, {"controller", "download", "backup", "apply", "verify"}, "Удаляем QELO"},
        {Op::restart, {"controller", "apply", "verify"}, "Перезапускаем Gateway"},
    };
    // Every row of the operation table, none left out.
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const Case &k) { return k.operation == row.operation; });
        ASSERT_NE(c, std::end(cases)) << "no rows written down for this operation";
        const QList<ProgressStep> steps = _stepsFor(c->operation);
        EXPECT_EQ(keysOf(steps), c->keys);
        for (const ProgressStep &step : steps)
            EXPECT_EQ(step.state, S::waiting) << step.key.toStdString();
        EXPECT_EQ(steps.first().title, QStringLiteral("Проверяем контроллер"));
        EXPECT_EQ(steps.last().title, QStringLiteral("Проверяем связь с оборудованием"));
        EXPECT_EQ(steps[steps.size() - 2].title, c->applyTitle);
        if (c->keys.contains(QStringLiteral("download"))) {
            EXPECT_EQ(steps[1].title, QStringLiteral("Скачиваем официальный установщик"));
        }
        if (c->keys.contains(QStringLiteral("backup"))) {
            EXPECT_EQ(steps[c->keys.indexOf(QStringLiteral("backup"))].title,
                      QStringLiteral("Сохраняем резервную копию"));
        }
    }
}

// Rows before any output: apply running as the runner leaves it, backup still waiting so that
// every move of it shows.
class Markers : public ::testing::Test {
protected:
    void start(Op operation)
    {
        seam.setSteps(_stepsFor(operation));
        seam.setStep(QStringLiteral("apply"), S::running);
    }
    std::optional<S> state(const char *key) const { return controller.steps()->stateOf(QString::fromLatin1(key)); }

    InstallerController controller;
    InstallerControllerSeam seam{controller};
};

TEST_F(Markers, PiecesMoveTheBackupAndApplyRows)
{
    struct Case {
        const char *name;
        Op operation;
        QStringList pieces;
        std::optional<S> backup;
        std::optional<S> apply;
    };
    const Case cases[] = {
        {"backup marker", Op::update, {"QELO_STEP=controller\nQELO_STEP=backup\n"}, S::running, S::running},
        {"then the update marker",
         Op::update,
         {"QELO_STEP=backup\n", "tar ok\nQELO_STEP=update\n"},
         S::done,
         S::running},
        {"both kinds in one piece", Op::restore, {"QELO_STEP=restore\nQELO_STEP=backup\n"}, S::done, S::running},
        {"in the middle of a line", Op::remove, {"…now QELO_STEP=remove…"}, S::done, S::running},
        {"split between two pieces",
         Op::update,
         {"QELO_STEP=back", "up\nQELO_STEP=upd", "ate\n"},
         S::waiting,
         S::running},
        {"install has no backup row",
         Op::install,
         {"QELO_STEP=backup\n", "QELO_STEP=install\n"},
         std::nullopt,
         S::running},
        {"the backup script's own markers",
         Op::backup,
         {"QELO_STEP=controller\n", "QELO_STEP=backup\n", "QELO_BACKUP=/root/x.tgz\nQELO_DONE=ok\n"},
         S::done,
         S::running},
        // The remove wrapper's copy is made before the installer names its removal.
        {"the remove wrapper's copy",
         Op::remove,
         {"QELO_STEP=controller\nQELO_STEP=backup\n", "QELO_BACKUP=/root/qelo-gateway-before-remove.tgz\n"},
         S::done,
         S::running},
        {"a copy made and the step begun in one piece",
         Op::update,
         {"QELO_STEP=backup\nQELO_BACKUP=/x\n"},
         S::done,
         S::running},
        {"only other markers", Op::update, {"QELO_DONE=y\nQELO_ERROR=z\nqelo_step=update\n"}, S::waiting, S::running},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.operation);
        for (const QString &piece : c.pieces)
            seam.consume(piece);
        EXPECT_EQ(state("backup"), c.backup);
        EXPECT_EQ(state("apply"), c.apply);
        EXPECT_EQ(state("controller"), S::waiting); // markers never touch the other rows
        EXPECT_EQ(state("verify"), S::waiting);
    }
}

} // namespace
} // namespace qelo::test
