// Every control is reached with Tab and carries its visible label as its accessible name.

#include "support/sample_states.h"
#include "support/ui_harness.h"

#include <QAccessible>
#include <QSet>

namespace qelo::test {
namespace {

struct Screen {
    const char *name;
    std::function<void(UiHarness &)> setUp;
    // Control and its accessible name.
    std::vector<std::pair<const char *, const char *>> controls;
};

std::vector<Screen> screens()
{
    return {
        {"discovery",
         [](UiHarness &ui) {
             ui.controller().candidates()->append({QStringLiteral("192.168.0.220"), true});
             ui.notify();
         },
         {{"scanButton", "Найти контроллеры"},
          {"candidateRow0", "192.168.0.220"},
          {"addressField", "IP контроллера"},
          {"nextButton", "Дальше"}}},
        {"credentials",
         [](UiHarness &ui) {
             ui.seam().setPage(InstallerPage::credentials);
             ui.notify();
         },
         {{"usernameField", "Пользователь"},
          {"portField", "SSH-порт"},
          {"passwordField", "Пароль контроллера"},
          {"backButton", "Назад"},
          {"checkButton", "Проверить контроллер"}}},
        {"controller",
         [](UiHarness &ui) {
             ui.seam().setInfo(samples::healthyInfo());
             ui.seam().setPage(InstallerPage::controller);
             ui.notify();
         },
         {{"action_update", "Обновить Gateway"},
          {"action_backup", "Создать резервную копию"},
          {"action_restore", "Восстановить из копии"},
          {"action_remove", "Удалить QELO Gateway"},
          {"toListButton", "К списку контроллеров"}}},
        {"complete",
         [](UiHarness &ui) {
             ui.seam().setInfo(samples::healthyInfo());
             ui.seam().setResult(
                 OperationResult{true, QStringLiteral("Копия создана"), QStringLiteral("Готово."), QString()});
             ui.seam().setPage(InstallerPage::complete);
             ui.notify();
         },
         {{"openGatewayButton", "Открыть страницу дома"},
          {"logHeader", "Инженерный лог"},
          {"toControllerButton", "К контроллеру"},
          {"toListButton", "К списку контроллеров"},
          {"_SaveReportButton", "Сохранить отчёт"}}},
        {"complete with the log open",
         [](UiHarness &ui) {
             ui.seam().setInfo(samples::healthyInfo());
             ui.seam().setLog(samples::sampleLog(30));
             ui.seam().setResult(
                 OperationResult{false, QStringLiteral("Не получилось"), QStringLiteral("Ошибка."), QString()});
             ui.seam().setPage(InstallerPage::complete);
             ui.notify();
             ui.click(QStringLiteral("logHeader"));
         },
         {{"logHeader", "Инженерный лог"},
          {"logText", "Инженерный лог"},
          {"toControllerButton", "К контроллеру"},
          {"toListButton", "К списку контроллеров"},
          {"_SaveReportButton", "Сохранить отчёт"}}},
    };
}

TEST(Keyboard, TabReachesEveryControl)
{
    for (const Screen &screen : screens()) {
        SCOPED_TRACE(screen.name);
        UiHarness ui;
        screen.setUp(ui);
        QSet<QString> reached;
        ui.require(QString::fromUtf8(screen.controls.front().first))->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 30; ++i) {
            if (QQuickItem *focus = ui.window()->activeFocusItem())
                reached.insert(focus->objectName());
            QTest::keyClick(ui.window(), Qt::Key_Tab);
            ui.settle();
        }
        for (const auto &[control, label] : screen.controls)
            EXPECT_TRUE(reached.contains(QString::fromUtf8(control))) << control;
    }
}

TEST(Keyboard, EveryControlIsNamedByItsLabel)
{
    QAccessible::setActive(true);
    for (const Screen &screen : screens()) {
        SCOPED_TRACE(screen.name);
        UiHarness ui;
        screen.setUp(ui);
        for (const auto &[control, label] : screen.controls) {
            QAccessibleInterface *accessible =
                QAccessible::queryAccessibleInterface(ui.require(QString::fromUtf8(control)));
            ASSERT_NE(accessible, nullptr) << control;
            EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(label)) << control;
        }
    }
}

} // namespace
} // namespace qelo::test
