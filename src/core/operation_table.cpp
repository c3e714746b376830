#include "core/operation_table.h"

#include "core/remote_scripts.h"

namespace qelo {

namespace {

// When the gateway after an install, update or restore does not reach the hardware.
const QString kNotConnected = QStringLiteral("Шлюз запустился, но не подключился к оборудованию. Контроллер должен "
                                             "был вернуться на прошлую версию — проверь инженерный лог.");

// Under the local page after every operation but the install, which registers the home there.
const QString kLocalPageNote = QStringLiteral("Открой её с телефона или ноутбука в этой же сети.");

// When the gateway after an install, update or restore is not running at all.
const QString kNotRunning = QStringLiteral("Шлюз после операции не запущен. Подробности — в инженерном логе.");

QList<OperationDescriptor> makeTable()
{
    using Op = InstallerOperation;
    QList<OperationDescriptor> table;

    OperationDescriptor update;
    update.operation = Op::update;
    update.name = QStringLiteral("update");
    update.label = QStringLiteral("Обновить Gateway");
    update.icon = QStringLiteral("update");
    update.description = QStringLiteral("Переустановить текущую версию кода");
    update.newerDescription = QStringLiteral("Есть новая версия — конфигурация дома сохранится");
    update.confirmTitle = QStringLiteral("Обновить Gateway?");
    update.confirmText = QStringLiteral(
        "Обновляется только программа шлюза. Комнаты, устройства, сцены, расписания, доступы и привязка к дому "
        "остаются на месте. Перед заменой снимается копия, а если новая версия не выйдет на связь с оборудованием, "
        "контроллер сам вернётся на прошлую.");
    update.offer = Offer::withGateway;
    update.replacesVersion = true;
    update.againTitle = QStringLiteral("Переустановить Gateway?");
    update.againText = QStringLiteral(
        "В облаке та же версия, что стоит на контроллере: программа шлюза ставится заново поверх неё. Комнаты, "
        "устройства, сцены, расписания, доступы и привязка к дому остаются на месте. Перед заменой снимается копия, а "
        "если шлюз после этого не выйдет на связь с оборудованием, контроллер сам вернётся к прежнему состоянию.");
    update.againRunningTitle = QStringLiteral("Переустанавливаем Gateway");
    update.againApplyStep = QStringLiteral("Переустанавливаем Gateway");
    update.againSuccessTitle = QStringLiteral("Gateway переустановлен");
    update.runningTitle = QStringLiteral("Обновляем Gateway");
    update.localPageNote = kLocalPageNote;
    update.applyStep = QStringLiteral("Обновляем Gateway");
    update.applyMarker = QStringLiteral("update");
    update.argument = QStringLiteral("--update");
    update.verification = Verification::gatewayHealthy;
    update.unverifiedMessage = kNotConnected;
    update.successTitle = QStringLiteral("Gateway обновлён");
    update.successMessage = [](const ControllerInfo &after) {
        return QStringLiteral("Версия ") + after.gatewayVersion
            + QStringLiteral(". Конфигурация дома и привязка к облаку сохранены.");
    };
    table.append(update);

    OperationDescriptor backup;
    backup.operation = Op::backup;
    backup.name = QStringLiteral("backup");
    backup.label = QStringLiteral("Создать резервную копию");
    // The regular Material Icons font has no outlined archive; its archive glyph stands in.
    backup.icon = QStringLiteral("archive");
    backup.description = QStringLiteral("Копия кода и конфигурации дома");
    backup.confirmTitle = QStringLiteral("Создать свежую копию?");
    backup.confirmText =
        QStringLiteral("Копия всего каталога QELO — код и конфигурация дома. Из неё потом можно восстановиться.");
    backup.offer = Offer::withGateway;
    backup.runningTitle = QStringLiteral("Создаём резервную копию");
    backup.localPageNote = kLocalPageNote;
    backup.applyStep = QStringLiteral("Создаём копию");
    backup.downloadsInstaller = false;
    backup.script = QStringLiteral("backup.sh");
    // The copy is made whatever the gateway's health; the verify row says the rest.
    backup.verification = Verification::healthShown;
    backup.successTitle = QStringLiteral("Копия создана");
    backup.successMessage = [](const ControllerInfo &after) {
        return QStringLiteral("Копий на контроллере: ") + after.backupSummary() + QLatin1Char('.');
    };
    table.append(backup);

    OperationDescriptor restore;
    restore.operation = Op::restore;
    restore.name = QStringLiteral("restore");
    restore.label = QStringLiteral("Восстановить из копии");
    restore.icon = QStringLiteral("history");
    restore.description = QStringLiteral("Вернуть дом к состоянию из копии");
    restore.cautious = true;
    restore.confirmTitle = QStringLiteral("Вернуть состояние из резервной копии?");
    restore.confirmText = QStringLiteral(
        "В отличие от обновления, вернётся и конфигурация дома: комнаты, устройства, сцены и доступы станут такими, "
        "какими были на момент копии. Текущее состояние перед этим сохранится отдельной копией.");
    restore.choosesBackup = true;
    restore.offer = Offer::withBackups;
    restore.runningTitle = QStringLiteral("Восстанавливаем из копии");
    restore.localPageNote = kLocalPageNote;
    restore.applyStep = QStringLiteral("Возвращаем состояние из копии");
    restore.applyMarker = QStringLiteral("restore");
    restore.argument = QStringLiteral("--restore");
    restore.verification = Verification::gatewayHealthy;
    restore.unverifiedMessage = kNotConnected;
    restore.successTitle = QStringLiteral("Состояние восстановлено");
    restore.successMessage = [](const ControllerInfo &) {
        return QStringLiteral("Контроллер вернулся к сохранённой копии вместе с комнатами, устройствами и доступами.");
    };
    table.append(restore);

    OperationDescriptor restart;
    restart.operation = Op::restart;
    restart.name = QStringLiteral("restart");
    restart.label = QStringLiteral("Перезапустить Gateway");
    restart.icon = QStringLiteral("restart_alt");
    restart.description = QStringLiteral("Остановить и снова запустить службу шлюза");
    restart.confirmTitle = QStringLiteral("Перезапустить Gateway?");
    restart.confirmText = QStringLiteral(
        "Служба шлюза остановится и запустится снова: на несколько секунд дом останется без шлюза. Программа, "
        "конфигурация дома и копии не меняются.");
    restart.offer = Offer::withGateway;
    restart.runningTitle = QStringLiteral("Перезапускаем Gateway");
    restart.localPageNote = kLocalPageNote;
    // Nothing on the controller changes but the service's process.
    restart.backsUpFirst = false;
    restart.applyStep = QStringLiteral("Перезапускаем Gateway");
    restart.applyMarker = QStringLiteral("restart");
    restart.downloadsInstaller = false;
    restart.script = QStringLiteral("restart.sh");
    restart.verification = Verification::gatewayHealthy;
    restart.unverifiedMessage =
        QStringLiteral("Шлюз перезапустился, но не подключился к оборудованию. Подробности — в инженерном логе.");
    restart.successTitle = QStringLiteral("Gateway перезапущен");
    restart.successMessage = [](const ControllerInfo &after) {
        return QStringLiteral("Версия ") + after.gatewayVersion
            + QStringLiteral(". Шлюз снова работает и подключён к оборудованию.");
    };
    table.append(restart);

    OperationDescriptor remove;
    remove.operation = Op::remove;
    remove.name = QStringLiteral("remove");
    remove.label = QStringLiteral("Удалить QELO Gateway");
    remove.icon = QStringLiteral("delete_outline");
    remove.description = QStringLiteral("Удалить только QELO, ничего больше");
    remove.destructive = true;
    remove.confirmTitle = QStringLiteral("Удалить QELO с этого контроллера?");
    remove.confirmText = QStringLiteral("Удаляется только QELO. Wiren Board, MQTT, wb-rules, SprutHub, KNX и Modbus не "
                                        "затрагиваются. Перед удалением снимается копия.");
    remove.offer = Offer::withGateway;
    remove.runningTitle = QStringLiteral("Удаляем QELO Gateway");
    remove.localPageNote = kLocalPageNote;
    remove.applyStep = QStringLiteral("Удаляем QELO");
    remove.applyMarker = QStringLiteral("remove");
    // Its wrapper keeps a copy, then has the installer uninstall, which it does only from a file.
    remove.script = QStringLiteral("remove.sh");
    // A controller that still shows the gateway contradicts the uninstaller's exit status.
    remove.verification = Verification::gatewayGone;
    remove.unverifiedMessage =
        QStringLiteral("Gateway не удалён: после удаления он всё ещё на контроллере. Открой инженерный лог.");
    remove.successTitle = QStringLiteral("QELO Gateway удалён");
    remove.successMessage = [](const ControllerInfo &) {
        return QStringLiteral("Удалён только QELO. Wiren Board, MQTT, wb-rules и SprutHub не тронуты, а отдельная "
                              "копия осталась на контроллере.");
    };
    table.append(remove);

    OperationDescriptor install;
    install.operation = Op::install;
    install.name = QStringLiteral("install");
    install.label = QStringLiteral("Установить QELO Gateway");
    install.icon = QStringLiteral("download");
    install.description = QStringLiteral("Свежая установка на чистый контроллер");
    install.confirmTitle = QStringLiteral("Установить QELO на этот Wiren Board?");
    install.confirmText = QStringLiteral("Ставится только QELO Gateway. Настройки Wiren Board, MQTT, правила, "
                                         "SprutHub, KNX и Modbus не меняются.");
    install.offer = Offer::withoutGateway;
    install.runningTitle = QStringLiteral("Устанавливаем QELO Gateway");
    install.localPageNote = QStringLiteral("Открой её с телефона или ноутбука в этой же сети и зарегистрируйся — "
                                           "этот аккаунт станет владельцем дома.");
    // Nothing is there to keep.
    install.backsUpFirst = false;
    install.applyStep = QStringLiteral("Устанавливаем Gateway");
    install.applyMarker = QStringLiteral("install");
    install.verification = Verification::gatewayHealthy;
    install.unverifiedMessage = kNotConnected;
    install.successTitle = QStringLiteral("QELO Gateway установлен");
    install.successMessage = [](const ControllerInfo &after) {
        return QStringLiteral("Версия ") + after.gatewayVersion
            + QStringLiteral(". Открой локальную страницу и зарегистрируй дом.");
    };
    table.append(install);

    return table;
}

} // namespace

QString OperationDescriptor::scriptText(const QString &installerText) const
{
    if (script.isEmpty())
        return installerText;
    return downloadsInstaller ? RemoteScripts::wrapping(script, installerText) : RemoteScripts::named(script);
}

QStringList OperationDescriptor::argumentsFor(const std::optional<QString> &backupName) const
{
    if (argument.isEmpty())
        return {};
    if (choosesBackup && backupName)
        return {argument + QLatin1Char('=') + *backupName};
    return {argument};
}

bool OperationDescriptor::verifiedBy(const ControllerInfo &after) const
{
    return !findingAgainst(after, std::nullopt);
}

std::optional<VerificationFinding> OperationDescriptor::findingAgainst(
    const ControllerInfo &after, const std::optional<QString> &expectedVersion) const
{
    if (verification == Verification::gatewayGone) {
        if (!after.gatewayInstalled)
            return std::nullopt;
        return VerificationFinding{
            QStringLiteral("QELO Gateway всё ещё установлен после удаления (версия %1, %2).")
                .arg(after.gatewayVersion.isEmpty() ? QStringLiteral("не известна") : after.gatewayVersion,
                     after.gatewayActive ? QStringLiteral("запущен") : QStringLiteral("не запущен")),
            unverifiedMessage};
    }
    if (!after.gatewayInstalled)
        return VerificationFinding{QStringLiteral("QELO Gateway не установлен: на контроллере его нет."), kNotRunning};
    if (!after.gatewayActive)
        return VerificationFinding{QStringLiteral("QELO Gateway установлен, но не запущен."), kNotRunning};
    if (!after.gatewayHealthy)
        return VerificationFinding{QStringLiteral("QELO Gateway запущен, но не подключён к оборудованию."),
                                   unverifiedMessage.isEmpty() ? kNotConnected : unverifiedMessage};
    if (replacesVersion && expectedVersion && !expectedVersion->isEmpty() && after.gatewayVersion != *expectedVersion)
        return VerificationFinding{
            QStringLiteral("Версия QELO Gateway после операции — %1, а облако публикует %2.")
                .arg(after.gatewayVersion, *expectedVersion),
            QStringLiteral("Шлюз работает, но на версии %1, а не %2 из облака. Подробности — в инженерном логе.")
                .arg(after.gatewayVersion, *expectedVersion)};
    return std::nullopt;
}

bool OperationDescriptor::offeredFor(const ControllerInfo &info) const
{
    switch (offer) {
    case Offer::withoutGateway:
        return !info.gatewayInstalled;
    case Offer::withGateway:
        return info.gatewayInstalled;
    case Offer::withBackups:
        return info.gatewayInstalled && info.backupCount > 0;
    }
    return false;
}

bool OperationDescriptor::offeredFor(const QVariant &info) const
{
    return info.canConvert<ControllerInfo>() && offeredFor(info.value<ControllerInfo>());
}

const QList<OperationDescriptor> &operationTable()
{
    static const QList<OperationDescriptor> table = makeTable();
    return table;
}

const OperationDescriptor &describe(InstallerOperation operation)
{
    for (const OperationDescriptor &row : operationTable()) {
        if (row.operation == operation)
            return row;
    }
    qFatal("The operation table has no row for operation %d", int(operation));
}

std::optional<InstallerOperation> operationNamed(const QString &name)
{
    for (const OperationDescriptor &row : operationTable()) {
        if (row.name == name)
            return row.operation;
    }
    return std::nullopt;
}

} // namespace qelo
