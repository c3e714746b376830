// The controller screen: facts, the gateway's state beside the cloud, the operation cards, and
// the confirmation dialogs with the choice of a backup.

#include "core/operation_table.h"

#include "support/sample_states.h"
#include "support/ui_harness.h"

#include <QSet>
#include <QSignalSpy>

namespace qelo::test {
namespace {

class ControllerPage : public ::testing::Test {
protected:
    void show(const ControllerInfo &info, std::optional<QString> cloudVersion = std::nullopt,
              std::optional<QString> cloudRevision = std::nullopt)
    {
        ui.seam().setInfo(info);
        ui.seam().setCloud(std::move(cloudVersion), std::move(cloudRevision));
        ui.seam().setPage(InstallerPage::controller);
        ui.notify();
    }

    // Every card shown, top down, by its name. A card is a row of the operation table: one of no
    // row fails the test.
    QStringList shownCardsTopDown() const
    {
        QList<QQuickItem *> cards;
        QList<QQuickItem *> items{ui.window()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem *item = items.takeFirst();
            if (!item->isVisible())
                continue;
            if (item->objectName().startsWith(QLatin1String("action_")))
                cards.append(item);
            items.append(item->childItems());
        }
        std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList names;
        for (QQuickItem *card : cards) {
            names << card->objectName();
            EXPECT_TRUE(operationNamed(card->objectName().mid(7)))
                << "a card of no operation: " << card->objectName().toStdString();
        }
        return names;
    }

    // The cards of the operations the table offers for these facts, in its order.
    static QStringList offeredCards(const ControllerInfo &info)
    {
        QStringList names;
        for (const OperationDescriptor &row : operationTable())
            if (row.offeredFor(info))
                names << cardOf(row);
        return names;
    }
    static QString cardOf(const OperationDescriptor &row) { return QStringLiteral("action_") + row.name; }
    // Facts for which the table offers the operation.
    static ControllerInfo factsOffering(const OperationDescriptor &row)
    {
        const ControllerInfo info = row.offer == Offer::withoutGateway ? samples::freshInfo() : samples::healthyInfo();
        EXPECT_TRUE(row.offeredFor(info)) << row.name.toStdString();
        return info;
    }

    // The confirmation that the card opened (a popup, not an item), once it is open.
    QObject *openDialogOf(const QString &card)
    {
        ui.click(card);
        QObject *open = nullptr;
        spinUntil(
            [&] {
                for (QObject *dialog : ui.findAll(QStringLiteral("confirmDialog")))
                    if (dialog->property("opened").toBool())
                        open = dialog;
                return open != nullptr;
            },
            5s);
        return open;
    }

    UiHarness ui;
};

TEST_F(ControllerPage, TitleAndFacts)
{
    ControllerInfo info = samples::healthyInfo();
    show(info);
    EXPECT_EQ(ui.text(QStringLiteral("sectionTitle")), QStringLiteral("wirenboard-AB12CD34"));
    EXPECT_EQ(ui.text(QStringLiteral("sectionSubtitle")), QStringLiteral("Wiren Board 8 · 192.168.0.220"));

    struct Fact {
        const char *name;
        const char *label;
        const char *value;
        QColor valueColor;
    };
    const Fact facts[] = {
        {"factSerial", "Серийный номер", "AB12CD34", palette::text},
        {"factWbVersion", "Версия Wiren Board", "wb-2407", palette::text},
        {"factMqtt", "MQTT", "работает", palette::text},
        {"factSprutHub", "SprutHub", "не найден", palette::text},
        {"factFreeDisk", "Свободно на диске", "1.2 ГБ", palette::text},
    };
    for (const Fact &f : facts) {
        SCOPED_TRACE(f.name);
        QQuickItem *row = ui.require(QString::fromUtf8(f.name));
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(row, QStringLiteral("factLabel"))), QString::fromUtf8(f.label));
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(row, QStringLiteral("factLabel"))), palette::muted);
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(row, QStringLiteral("factValue"))), QString::fromUtf8(f.value));
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(row, QStringLiteral("factValue"))), f.valueColor);
    }

    info.mqttActive = false;
    info.sprutFound = true;
    show(info);
    QQuickItem *mqtt = UiHarness::inside(ui.require(QStringLiteral("factMqtt")), QStringLiteral("factValue"));
    EXPECT_EQ(UiHarness::textOf(mqtt), QStringLiteral("не найден"));
    EXPECT_EQ(UiHarness::colorOf(mqtt), palette::warning);
    EXPECT_EQ(
        UiHarness::textOf(UiHarness::inside(ui.require(QStringLiteral("factSprutHub")), QStringLiteral("factValue"))),
        QStringLiteral("найден на контроллере"));
}

TEST_F(ControllerPage, GatewayStateLineTable)
{
    struct Case {
        bool installed, active, healthy;
        const char *line;
        QColor color;
    };
    const Case cases[] = {
        {false, false, false, "Не установлен", palette::warning},
        {false, true, true, "Не установлен", palette::success},
        {true, false, false, "Установлен, но остановлен", palette::warning},
        {true, true, false, "Запущен, но не подключён к оборудованию", palette::warning},
        {true, true, true, "Работает", palette::success},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ControllerInfo info = samples::healthyInfo();
        info.gatewayInstalled = c.installed;
        info.gatewayActive = c.active;
        info.gatewayHealthy = c.healthy;
        show(info);
        QQuickItem *line = ui.require(QStringLiteral("gatewayState"));
        EXPECT_EQ(UiHarness::textOf(line), QString::fromUtf8(c.line));
        EXPECT_EQ(UiHarness::colorOf(line), c.color);
        EXPECT_TRUE(line->property("font").value<QFont>().bold());
    }
}

TEST_F(ControllerPage, VersionLineTable)
{
    struct Case {
        const char *revision;
        qint64 backupCount;
        const char *latest;
        const char *line;
    };
    const Case cases[] = {
        {"3f9c2a7d41e0", 3, "a.tgz", "Версия: 1.8.2 · 3f9c2a7d · Копии: 3, свежая: a.tgz"},
        {"abc", 0, "a.tgz", "Версия: 1.8.2 · abc · Копии: нет"},
        {"", 2, "", "Версия: 1.8.2 · Копии: 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ControllerInfo info = samples::healthyInfo();
        info.gatewayRevision = QString::fromUtf8(c.revision);
        info.backupCount = c.backupCount;
        info.backupLatest = QString::fromUtf8(c.latest);
        show(info);
        EXPECT_EQ(ui.text(QStringLiteral("gatewayVersion")), QString::fromUtf8(c.line));
        EXPECT_EQ(ui.color(QStringLiteral("gatewayVersion")), palette::muted);
    }
    // Nothing installed: the placeholder reads in a small letter mid-line, and "нет" is said once.
    show(samples::freshInfo());
    EXPECT_EQ(ui.text(QStringLiteral("gatewayVersion")), QStringLiteral("Версия: не установлена · Копии: нет"));
}

TEST_F(ControllerPage, CloudLineAndUpdateCardTable)
{
    struct Case {
        const char *name;
        std::optional<QString> version, revision;
        const char *cloudLine; // nullptr: no line
        QColor cloudColor;
        bool emphasised;
    };
    const Case cases[] = {
        {"no cloud answer", std::nullopt, std::nullopt, nullptr, {}, false},
        {"cloud has this revision", QStringLiteral("1.8.2"), QStringLiteral("3f9c2a7d41e0"),
         "Установлена последняя версия из облака.", palette::muted, false},
        {"cloud revision empty", QStringLiteral("1.8.2"), QString(), "Установлена последняя версия из облака.",
         palette::muted, false},
        {"cloud newer", QStringLiteral("1.9.0"), QStringLiteral("8d41c0e2"),
         "В облаке новее: 1.9.0 — доступно обновление.", palette::warning, true},
        {"cloud differs only in case", QStringLiteral("1.8.2"), QStringLiteral("3F9C2A7D41E0"),
         "В облаке новее: 1.8.2 — доступно обновление.", palette::warning, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(samples::healthyInfo(), c.version, c.revision);
        EXPECT_EQ(ui.isShown(QStringLiteral("cloudLine")), c.cloudLine != nullptr);
        if (c.cloudLine) {
            EXPECT_EQ(ui.text(QStringLiteral("cloudLine")), QString::fromUtf8(c.cloudLine));
            EXPECT_EQ(ui.color(QStringLiteral("cloudLine")), c.cloudColor);
        }
        QQuickItem *card = ui.require(QStringLiteral("action_update"));
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(card, QStringLiteral("actionDescription"))),
                  c.emphasised ? QStringLiteral("Есть новая версия — конфигурация дома сохранится")
                               : QStringLiteral("Переустановить текущую версию кода"));
        EXPECT_EQ(card->property("borderColor").value<QColor>(),
                  c.emphasised ? palette::success : QColor(255, 255, 255, 31));
        const QColor fill = card->property("fillColor").value<QColor>();
        EXPECT_EQ(fill.alpha() > 0, c.emphasised);
        if (c.emphasised) {
            EXPECT_EQ(fill.rgb(), palette::success.rgb());
        }
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(card, QStringLiteral("actionIcon"))),
                  c.emphasised ? palette::success : palette::teal);
        // The other cards never take the emphasis.
        for (const OperationDescriptor &row : operationTable()) {
            if (row.newerDescription.isEmpty() && row.offeredFor(samples::healthyInfo())) {
                EXPECT_EQ(ui.require(cardOf(row))->property("fillColor").value<QColor>().alpha(), 0)
                    << row.name.toStdString();
            }
        }
    }
}

// Nothing installed is nothing to update: the cloud line says what an install brings.
TEST_F(ControllerPage, WithoutTheGatewayTheCloudLineNamesWhatAnInstallBrings)
{
    show(samples::freshInfo(), QStringLiteral("1.5.0"), QStringLiteral("r2024.12.2"));
    EXPECT_EQ(ui.text(QStringLiteral("cloudLine")), QStringLiteral("Установка поставит версию 1.5.0 из облака."));
    EXPECT_EQ(ui.color(QStringLiteral("cloudLine")), palette::muted);
}

// What the controller's record says of the last operation, whoever started it, with the way to
// its report; none while the record tells of none.
TEST_F(ControllerPage, TheLastOperationAndItsReport)
{
    show(samples::healthyInfo());
    EXPECT_FALSE(ui.isShown(QStringLiteral("lastRunPanel")));

    struct Case {
        const char *status;
        const char *message;
        QString ending;
        bool reportOffered;
    };
    const Case cases[] = {
        {"0", "", QStringLiteral(" — прошла успешно."), true},
        {"4", "Новая версия не подключилась к оборудованию.",
         QStringLiteral(" — не получилось: Новая версия не подключилась к оборудованию."), true},
        {"1", "", QStringLiteral(" — не получилось (код 1)."), true},
        {"interrupted", "", QStringLiteral(" — прервалась, не дойдя до конца."), true},
        {"running", "", QStringLiteral(" — идёт сейчас."), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.status);
        ControllerInfo info = samples::healthyInfo();
        info.lastRun.id = QStringLiteral("20261217-140300-0a1b2c");
        info.lastRun.operation = QStringLiteral("update");
        info.lastRun.started = QDateTime(QDate(2026, 12, 17), QTime(14, 3));
        info.lastRun.status = QString::fromLatin1(k.status);
        info.lastRun.message = QString::fromUtf8(k.message);
        show(info);
        EXPECT_EQ(ui.text(QStringLiteral("lastRunSummary")),
                  QStringLiteral("Последняя операция: «Обновить Gateway», 17.12.2026 14:03") + k.ending);
        EXPECT_EQ(ui.isShown(QStringLiteral("lastRunReportButton")), k.reportOffered);
    }
}

// Every controller shows its last operation after any operation: in a small window (1024x600,
// 800x600) the first action is whole before any scrolling, with that line and without it, with
// a long failure message too.
TEST_F(ControllerPage, SmallWindowsShowTheFirstActionWholeWithTheLastOperation)
{
    const auto withLastRun = [](ControllerInfo info, const char *status, const char *message) {
        info.lastRun.id = QStringLiteral("20261217-140300-0a1b2c");
        info.lastRun.operation = QStringLiteral("update");
        info.lastRun.started = QDateTime(QDate(2026, 12, 17), QTime(14, 3));
        info.lastRun.ended = QDateTime(QDate(2026, 12, 17), QTime(14, 6));
        info.lastRun.status = QString::fromLatin1(status);
        info.lastRun.message = QString::fromUtf8(message);
        return info;
    };
    struct Case {
        const char *name;
        ControllerInfo info;
        const char *firstAction;
    };
    const Case cases[] = {
        {"no last operation", samples::healthyInfo(), "action_update"},
        {"a last operation", withLastRun(samples::healthyInfo(), "0", ""), "action_update"},
        {"a failed one, said at length",
         withLastRun(samples::healthyInfo(), "4",
                     "Новая версия не подключилась к оборудованию, и вернуть прошлую не получилось. Копия лежит в "
                     "/root/qelo-backups/qelo-gateway-before-update-20261217-140312.tgz."),
         "action_update"},
        {"after a removal", withLastRun(samples::freshInfo(), "0", ""), "action_install"},
    };
    for (const QSize size : {QSize(1024, 600), QSize(800, 600)}) {
        ui.window()->resize(size);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << ", " << c.name);
            show(c.info, QStringLiteral("1.9.0"), QStringLiteral("r9"));
            ui.require(QStringLiteral("homeScroller"))->setProperty("contentY", 0);
            ui.settle();
            EXPECT_EQ(ui.isShown(QStringLiteral("lastRunSummary")), c.info.lastRun.exists());
            QQuickItem *first = ui.require(QString::fromUtf8(c.firstAction));
            const QRectF inScene = first->mapRectToScene(QRectF(0, 0, first->width(), first->height()));
            EXPECT_GE(inScene.top(), 0);
            EXPECT_LE(inScene.bottom(), size.height());
            if (c.info.lastRun.exists()) {
                // The way to its report stands whole beside the line, in the window.
                QQuickItem *button = ui.require(QStringLiteral("lastRunReportButton"));
                EXPECT_LE(button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).right(),
                          size.width());
            }
        }
    }
}

TEST_F(ControllerPage, CardsFitTheGatewayAndTheBackups)
{
    struct Case {
        const char *name;
        bool installed;
        qint64 backupCount;
    };
    const Case cases[] = {
        {"no gateway", false, 2},
        {"gateway, no backups", true, 0},
        {"gateway with backups", true, 1},
    };
    QSet<QString> everShown;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerInfo info = samples::healthyInfo();
        info.gatewayInstalled = c.installed;
        info.backupCount = c.backupCount;
        show(info);
        const QStringList shown = shownCardsTopDown();
        EXPECT_EQ(shown, offeredCards(info));
        EXPECT_FALSE(shown.isEmpty());
        everShown.unite(QSet<QString>(shown.cbegin(), shown.cend()));
    }
    // Each operation has its card on some controller.
    EXPECT_EQ(everShown.size(), operationTable().size());
}

TEST_F(ControllerPage, CardTitlesDescriptionsAndIcons)
{
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        show(factsOffering(row));
        QQuickItem *card = ui.require(cardOf(row));
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(card, QStringLiteral("actionTitle"))), row.label);
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(card, QStringLiteral("actionDescription"))), row.description);
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(card, QStringLiteral("actionDescription"))), palette::muted);
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(card, QStringLiteral("actionIcon"))), row.icon);
        // Taking something away in the colour of danger, turning the home back in that of caution.
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(card, QStringLiteral("actionIcon"))),
                  row.destructive    ? palette::error
                      : row.cautious ? palette::warning
                                     : palette::teal);
    }
    EXPECT_TRUE(describe(InstallerOperation::remove).destructive);
    EXPECT_TRUE(describe(InstallerOperation::restore).cautious);
}

TEST_F(ControllerPage, EachCardAsksWithItsOwnTitleAndExplanation)
{
    for (const OperationDescriptor &row : operationTable()) {
        SCOPED_TRACE(row.name.toStdString());
        show(factsOffering(row));
        QObject *dialog = openDialogOf(cardOf(row));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ui.text(QStringLiteral("dialogTitle")), row.confirmTitle);
        EXPECT_EQ(ui.text(QStringLiteral("confirmExplanation")), row.confirmText);
        EXPECT_EQ(ui.isShown(QStringLiteral("backupListHeading")), row.choosesBackup);
        QQuickItem *yes = ui.require(QStringLiteral("confirmButton"));
        EXPECT_EQ(yes->property("text").toString(), QStringLiteral("Продолжить"));
        QQuickItem *no = ui.require(QStringLiteral("cancelButton"));
        if (row.destructive) {
            // Going on takes something away: "Отмена" is the filled default, the answer yes a
            // text button in the colour of danger.
            EXPECT_EQ(no->property("fillColor").value<QColor>(), palette::success);
            EXPECT_EQ(yes->property("fillColor").value<QColor>().alpha(), 0);
            EXPECT_EQ(yes->property("labelColor").value<QColor>(), palette::error);
        } else {
            EXPECT_EQ(yes->property("fillColor").value<QColor>(), palette::success);
        }
        EXPECT_EQ(ui.text(QStringLiteral("cancelButton")), QStringLiteral("Отмена"));
        // "Отмена" answers no: the dialog closes and the screen stays.
        ui.press(QStringLiteral("cancelButton"), Qt::Key_Space);
        ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("confirmExplanation"), 5s));
        EXPECT_EQ(ui.controller().page(), InstallerPage::controller);
    }
}

// The cloud publishes the version that is installed: the update card offers to reinstall it,
// and its confirmation says just that, not that a newer version comes.
TEST_F(ControllerPage, ReinstallingTheSameVersionIsSaidSo)
{
    show(samples::healthyInfo(), QStringLiteral("1.8.2"), QStringLiteral("3f9c2a7d41e0"));
    ASSERT_NE(openDialogOf(QStringLiteral("action_update")), nullptr);
    EXPECT_EQ(ui.text(QStringLiteral("dialogTitle")), QStringLiteral("Переустановить Gateway?"));
    EXPECT_EQ(ui.text(QStringLiteral("versionChange")), QStringLiteral("Версия: 1.8.2 — та же, ставится заново"));
    const QString explanation = ui.text(QStringLiteral("confirmExplanation"));
    EXPECT_TRUE(
        explanation.startsWith(QStringLiteral("В облаке та же версия, что стоит на контроллере: программа шлюза "
                                              "ставится заново поверх неё.")))
        << explanation.toStdString();
    EXPECT_FALSE(explanation.contains(QStringLiteral("новая версия")));
    ui.press(QStringLiteral("cancelButton"), Qt::Key_Space);
    ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("confirmExplanation"), 5s));

    // A newer version in the cloud: the update's own words.
    show(samples::healthyInfo(), QStringLiteral("1.9.0"), QStringLiteral("r9"));
    ASSERT_NE(openDialogOf(QStringLiteral("action_update")), nullptr);
    EXPECT_EQ(ui.text(QStringLiteral("dialogTitle")), QStringLiteral("Обновить Gateway?"));
    EXPECT_EQ(ui.text(QStringLiteral("versionChange")), QStringLiteral("Версия: 1.8.2 → 1.9.0"));
    ui.press(QStringLiteral("cancelButton"), Qt::Key_Space);
    ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("confirmExplanation"), 5s));
}

// The update's confirmation says from which version to which; no other confirmation names one.
TEST_F(ControllerPage, UpdateDialogNamesTheVersionChange)
{
    struct Case {
        const char *name;
        const char *card;
        std::optional<QString> cloudVersion;
        const char *shown; // none: no version line
    };
    const Case cases[] = {
        {"cloud version known", "action_update", QStringLiteral("1.9.0"), "Версия: 1.8.2 → 1.9.0"},
        {"cloud version unknown", "action_update", std::nullopt, "Версия: 1.8.2 → последняя из облака"},
        {"a backup names none", "action_backup", QStringLiteral("1.9.0"), nullptr},
        {"a restore names none", "action_restore", QStringLiteral("1.9.0"), nullptr},
        {"a remove names none", "action_remove", QStringLiteral("1.9.0"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(samples::healthyInfo(), c.cloudVersion,
             c.cloudVersion ? std::optional(QStringLiteral("r9")) : std::nullopt);
        ASSERT_NE(openDialogOf(QString::fromUtf8(c.card)), nullptr);
        EXPECT_EQ(ui.isShown(QStringLiteral("versionChange")), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(ui.text(QStringLiteral("versionChange")), QString::fromUtf8(c.shown));
        }
        ui.press(QStringLiteral("cancelButton"), Qt::Key_Space);
        ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("confirmExplanation"), 5s));
    }

    // The cloud answers while the dialog is open: the line follows.
    show(samples::healthyInfo());
    ASSERT_NE(openDialogOf(QStringLiteral("action_update")), nullptr);
    ui.seam().setCloud(QStringLiteral("2.0.0"), QStringLiteral("r20"));
    ui.notify();
    ui.settle();
    EXPECT_EQ(ui.text(QStringLiteral("versionChange")), QStringLiteral("Версия: 1.8.2 → 2.0.0"));
}

TEST_F(ControllerPage, RestoreDialogListsTheBackupsAndMovesTheMark)
{
    show(samples::healthyInfo());
    QObject *dialog = openDialogOf(QStringLiteral("action_restore"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ui.text(QStringLiteral("backupListHeading")), QStringLiteral("К какой копии вернуться:"));

    struct Row {
        const char *when;
        const char *file;
    };
    const Row rows[] = {
        {"05.03.2025 09:07 · ручная копия", "qelo-manual-20250305-0907.tgz · 5.3 МБ"},
        {"31.12.2024 23:59 · перед обновлением", "qelo-before-update-20241231-2359.tgz · 0.3 МБ"},
        {"02.11.2024 18:30 · перед удалением QELO — прежний дом целиком", "qelo-gateway-before-remove.tgz · 46.0 МБ"},
    };
    auto marks = [&] {
        QStringList names;
        for (int i = 0; i < 3; ++i)
            names << UiHarness::textOf(
                UiHarness::inside(ui.require(QStringLiteral("backupRow%1").arg(i)), QStringLiteral("backupMark")));
        return names;
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QQuickItem *row = ui.require(QStringLiteral("backupRow%1").arg(i));
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(row, QStringLiteral("backupWhen"))),
                  QString::fromUtf8(rows[i].when));
        EXPECT_EQ(UiHarness::textOf(UiHarness::inside(row, QStringLiteral("backupFile"))),
                  QString::fromUtf8(rows[i].file));
        EXPECT_EQ(UiHarness::colorOf(UiHarness::inside(row, QStringLiteral("backupFile"))), palette::muted);
    }
    // Opens with the first backup chosen.
    EXPECT_EQ(marks(), (QStringList{"radio_button_checked", "radio_button_off", "radio_button_off"}));
    EXPECT_EQ(
        UiHarness::colorOf(UiHarness::inside(ui.require(QStringLiteral("backupRow0")), QStringLiteral("backupMark"))),
        palette::success);
    EXPECT_EQ(
        UiHarness::colorOf(UiHarness::inside(ui.require(QStringLiteral("backupRow1")), QStringLiteral("backupMark"))),
        palette::muted);

    ui.click(QStringLiteral("backupRow2"));
    EXPECT_EQ(marks(), (QStringList{"radio_button_off", "radio_button_off", "radio_button_checked"}));
    ui.press(QStringLiteral("backupRow1"), Qt::Key_Space);
    EXPECT_EQ(marks(), (QStringList{"radio_button_off", "radio_button_checked", "radio_button_off"}));
    EXPECT_TRUE(ui.isShown(QStringLiteral("confirmExplanation")));
    EXPECT_EQ(dialog->property("chosen").toString(), QStringLiteral("qelo-before-update-20241231-2359.tgz"));
    EXPECT_FALSE(dialog->property("answeredYes").toBool());
}

TEST_F(ControllerPage, RestoreDialogWithoutListedBackupsHoldsTheExplanationAlone)
{
    ControllerInfo info = samples::healthyInfo();
    info.backups.clear();
    show(info);
    QObject *dialog = openDialogOf(QStringLiteral("action_restore"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(ui.isShown(QStringLiteral("backupListHeading")));
    EXPECT_FALSE(ui.isShown(QStringLiteral("backupRow0")));
    EXPECT_FALSE(dialog->property("chosen").isValid());
}

TEST_F(ControllerPage, DialogContentIsAtMost460By420AndScrolls)
{
    ControllerInfo info = samples::healthyInfo();
    for (int i = 0; i < 25; ++i)
        info.backups.append(samples::backup(QStringLiteral("qelo-manual-%1.tgz").arg(i),
                                            QDateTime(QDate(2025, 1, 1), QTime(8, i)), 1'048'576));
    info.backupCount = info.backups.size();
    show(info);
    ASSERT_NE(openDialogOf(QStringLiteral("action_restore")), nullptr);
    QQuickItem *content = ui.require(QStringLiteral("dialogContent"));
    EXPECT_LE(content->width(), 460);
    EXPECT_LE(content->height(), 420);
    EXPECT_GT(content->property("contentHeight").toReal(), content->height());
}

TEST_F(ControllerPage, CloudAnswerArrivingBehindAnOpenDialogRedrawsTheScreen)
{
    show(samples::healthyInfo());
    ASSERT_NE(openDialogOf(QStringLiteral("action_backup")), nullptr);
    ui.seam().setCloud(QStringLiteral("2.0.0"), QStringLiteral("ffff0000"));
    ui.notify();
    EXPECT_TRUE(ui.isShown(QStringLiteral("confirmExplanation")));
    EXPECT_EQ(ui.text(QStringLiteral("cloudLine")), QStringLiteral("В облаке новее: 2.0.0 — доступно обновление."));
}

// From the keyboard: the dialog opens on its filled button, so Enter confirms; Escape answers
// no, as "Отмена" does, and goes no further back than the dialog.
// The remove's default is "Отмена": Enter there answers no, as Escape does everywhere.
TEST_F(ControllerPage, DialogOpensOnItsDefaultButtonAndEscapeAnswersNo)
{
    struct Case {
        const char *card;
        const char *defaultButton;
        Qt::Key key;
    };
    const Case cases[] = {
        {"action_backup", "confirmButton", Qt::Key_Escape},
        {"action_remove", "cancelButton", Qt::Key_Escape},
        {"action_remove", "cancelButton", Qt::Key_Return},
        {"action_backup", "confirmButton", Qt::Key_Return},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.card) + (c.key == Qt::Key_Escape ? " Escape" : " Enter"));
        show(samples::healthyInfo());
        QObject *dialog = openDialogOf(QString::fromLatin1(c.card));
        ASSERT_NE(dialog, nullptr);
        QQuickItem *focused = ui.require(QString::fromLatin1(c.defaultButton));
        EXPECT_TRUE(focused->hasActiveFocus());
        EXPECT_TRUE(focused->property("visualFocus").toBool()) << "the focus ring shows what Enter does";
        QSignalSpy accepted(dialog, SIGNAL(accepted()));
        QSignalSpy rejected(dialog, SIGNAL(rejected()));
        QTest::keyClick(ui.window(), c.key);
        ui.settle();
        if (c.key == Qt::Key_Escape || QLatin1String(c.defaultButton) == QLatin1String("cancelButton")) {
            EXPECT_EQ(rejected.count(), 1);
            EXPECT_EQ(accepted.count(), 0);
            ASSERT_TRUE(ui.waitUntilHidden(QStringLiteral("confirmExplanation"), 5s));
            EXPECT_EQ(ui.controller().page(), InstallerPage::controller);
        } else {
            EXPECT_EQ(accepted.count(), 1);
            EXPECT_EQ(rejected.count(), 0);
            // The backup starts (and fails at once: no controller answers here).
            EXPECT_NE(ui.controller().page(), InstallerPage::controller);
        }
    }
}

// The restore dialog's list of copies is one Tab stop before the buttons, and the arrow keys
// move the choice along it.
TEST_F(ControllerPage, RestoreDialogListComesFirstAndArrowsMoveTheChoice)
{
    show(samples::healthyInfo());
    QObject *dialog = openDialogOf(QStringLiteral("action_restore"));
    ASSERT_NE(dialog, nullptr);
    auto focused = [&] {
        QQuickItem *item = ui.window()->activeFocusItem();
        return item ? item->objectName() : QString();
    };
    EXPECT_EQ(focused(), QStringLiteral("confirmButton"));
    QStringList walk;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(ui.window(), Qt::Key_Tab);
        ui.settle();
        walk << focused();
    }
    EXPECT_EQ(walk, (QStringList{"backupRow0", "cancelButton", "confirmButton"}));
    QTest::keyClick(ui.window(), Qt::Key_Backtab);
    QTest::keyClick(ui.window(), Qt::Key_Backtab);
    ui.settle();
    EXPECT_EQ(focused(), QStringLiteral("backupRow0"));

    QTest::keyClick(ui.window(), Qt::Key_Down);
    QTest::keyClick(ui.window(), Qt::Key_Down);
    ui.settle();
    EXPECT_EQ(focused(), QStringLiteral("backupRow2"));
    EXPECT_EQ(dialog->property("chosen").toString(), QStringLiteral("qelo-gateway-before-remove.tgz"));
    QTest::keyClick(ui.window(), Qt::Key_Down); // the last one stays chosen
    QTest::keyClick(ui.window(), Qt::Key_Up);
    ui.settle();
    EXPECT_EQ(focused(), QStringLiteral("backupRow1"));
    EXPECT_EQ(dialog->property("chosen").toString(), QStringLiteral("qelo-before-update-20241231-2359.tgz"));
    // The chosen copy is where Tab enters the list again.
    QTest::keyClick(ui.window(), Qt::Key_Tab);
    QTest::keyClick(ui.window(), Qt::Key_Tab);
    QTest::keyClick(ui.window(), Qt::Key_Tab);
    ui.settle();
    EXPECT_EQ(focused(), QStringLiteral("backupRow1"));
    EXPECT_FALSE(dialog->property("answeredYes").toBool());
}

// The keyboard's ring is not the emphasised card's border: another colour, outside the card.
TEST_F(ControllerPage, FocusRingDoesNotLookLikeTheEmphasis)
{
    show(samples::healthyInfo(), QStringLiteral("1.5.0"), QStringLiteral("ffff0000"));
    QQuickItem *card = ui.require(QStringLiteral("action_update"));
    ASSERT_TRUE(card->property("emphasised").toBool());
    card->forceActiveFocus(Qt::TabFocusReason);
    ui.settle();
    QQuickItem *ring = UiHarness::inside(card, QStringLiteral("focusRing"));
    ASSERT_NE(ring, nullptr);
    QObject *ringBorder = qvariant_cast<QObject *>(ring->property("border"));
    ASSERT_NE(ringBorder, nullptr);
    const QColor emphasis = card->property("borderColor").value<QColor>();
    EXPECT_EQ(emphasis, palette::success);
    EXPECT_NE(ringBorder->property("color").value<QColor>().rgb(), emphasis.rgb());
    EXPECT_EQ(ringBorder->property("color").value<QColor>(), palette::text);
    EXPECT_GE(ringBorder->property("width").toInt(), 2);
    EXPECT_LT(ring->mapToItem(card, QPointF(0, 0)).x(), 0) << "the ring lies outside the card's border";
}

TEST_F(ControllerPage, EscapeGoesBackToTheList)
{
    show(samples::healthyInfo());
    QTest::keyClick(ui.window(), Qt::Key_Escape);
    ui.settle();
    EXPECT_EQ(ui.controller().page(), InstallerPage::discovery);
}

TEST_F(ControllerPage, ToListGoesBackToDiscovery)
{
    show(samples::healthyInfo());
    ui.press(QStringLiteral("toListButton"), Qt::Key_Return);
    EXPECT_EQ(ui.controller().page(), InstallerPage::discovery);
    EXPECT_FALSE(ui.controller().info().has_value());
    EXPECT_TRUE(ui.isShown(QStringLiteral("discoveryPage")));
}

} // namespace
} // namespace qelo::test
