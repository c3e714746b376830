// Every control is reached with Tab and carries its visible label as its accessible name.

#include "core/operation_table.h"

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
    std::vector<std::pair<QString, QString>> controls;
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
          {"addressField", "IP или имя контроллера"},
          {"nextButton", "Дальше"}}},
        // The factory password in the box: it is never shown, so no eye.
        {"credentials, factory password",
         [](UiHarness &ui) {
             ui.seam().setPage(InstallerPage::credentials);
             ui.notify();
         },
         {{"usernameField", "Пользователь"},
          {"portField", "SSH-порт"},
          {"passwordField", "Пароль контроллера"},
          {"backButton", "Назад"},
          {"checkButton", "Проверить контроллер"}}},
        {"credentials, own password",
         [](UiHarness &ui) {
             ui.seam().setNeedsPassword(true);
             ui.seam().replacePassword(QString());
             ui.seam().setPage(InstallerPage::credentials);
             ui.notify();
         },
         {{"usernameField", "Пользователь"},
          {"portField", "SSH-порт"},
          {"passwordField", "Пароль контроллера"},
          {"passwordRevealButton", "Показать пароль"},
          {"backButton", "Назад"},
          {"checkButton", "Проверить контроллер"}}},
        {"controller",
         [](UiHarness &ui) {
             ui.seam().setInfo(samples::healthyInfo());
             ui.seam().setPage(InstallerPage::controller);
             ui.notify();
         },
         [] {
             // Each card the table offers there, named by its title.
             std::vector<std::pair<QString, QString>> controls;
             for (const OperationDescriptor &row : operationTable())
                 if (row.offeredFor(samples::healthyInfo()))
                     controls.emplace_back(QStringLiteral("action_") + row.name, row.label);
             controls.emplace_back(QStringLiteral("toListButton"), QStringLiteral("К списку контроллеров"));
             return controls;
         }()},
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
        ui.require(screen.controls.front().first)->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 30; ++i) {
            if (QQuickItem *focus = ui.window()->activeFocusItem())
                reached.insert(focus->objectName());
            QTest::keyClick(ui.window(), Qt::Key_Tab);
            ui.settle();
        }
        for (const auto &[control, label] : screen.controls)
            EXPECT_TRUE(reached.contains(control)) << control.toStdString();
    }
}

// Tab stops only at the controls above, each of which shows its focus: nothing takes the
// focus unseen (the completion screen's address text once did).
TEST(Keyboard, NoTabStopBesidesTheControls)
{
    for (const Screen &screen : screens()) {
        SCOPED_TRACE(screen.name);
        UiHarness ui;
        screen.setUp(ui);
        QSet<QString> controls;
        for (const auto &[control, label] : screen.controls)
            controls.insert(control);
        ui.require(screen.controls.front().first)->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(ui.window(), Qt::Key_Tab);
            ui.settle();
            QQuickItem *focus = ui.window()->activeFocusItem();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(controls.contains(focus->objectName())) << "Tab stopped at " << focus->metaObject()->className()
                                                                << " '" << focus->objectName().toStdString() << "'";
            const QVariant visualFocus = focus->property("visualFocus");
            if (visualFocus.isValid()) {
                EXPECT_TRUE(visualFocus.toBool()) << focus->objectName().toStdString();
            }
        }
    }
}

// Escape is the way back wherever the screen has one, and nothing where it has none.
TEST(Keyboard, EscapeGoesBackWhereTheScreenHasAWayBack)
{
    struct Case {
        const char *name;
        InstallerPage page;
        InstallerPage after;
    };
    const Case cases[] = {
        {"discovery", InstallerPage::discovery, InstallerPage::discovery},
        {"credentials", InstallerPage::credentials, InstallerPage::discovery},
        {"controller", InstallerPage::controller, InstallerPage::discovery},
        {"running", InstallerPage::running, InstallerPage::running},
        {"complete", InstallerPage::complete, InstallerPage::controller},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        ui.controller().setManualAddress(QStringLiteral("127.79.5.1"));
        ui.seam().setInfo(samples::healthyInfo());
        ui.seam().setResult(OperationResult{true, QStringLiteral("Готово"), QStringLiteral("Готово."), QString()});
        ui.seam().setSteps(samples::steps({RunStepState::running}));
        ui.seam().setPage(c.page);
        ui.notify();
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        ui.settle();
        EXPECT_EQ(ui.controller().page(), c.after);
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
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(ui.require(control));
            ASSERT_NE(accessible, nullptr) << control.toStdString();
            EXPECT_EQ(accessible->text(QAccessible::Name), label) << control.toStdString();
        }
    }
}

} // namespace
} // namespace qelo::test
