import QtQuick
import QtQuick.Layouts
import QeloUi

// The confirmation of one operation; for a restore, also the choice of the backup.
ConfirmDialog {
    id: dialog
    objectName: "confirmDialog"
    required property int operation
    // BackupEntry values, in the order of the facts.
    property var backups: []
    // The chosen backup's name, or undefined.
    property var chosen
    property bool answeredYes: false
    // Runs the operation once the dialog has closed with the answer yes.
    property InstallerActions actions
    readonly property bool choosing: operation === Qelo.InstallerOperation.restore && backups.length > 0

    title: ["Установить QELO на этот Wiren Board?", "Обновить Gateway?", "Вернуть состояние из резервной копии?",
            "Создать свежую копию?", "Удалить QELO с этого контроллера?"][operation]
    destructive: operation === Qelo.InstallerOperation.remove
    onAccepted: answeredYes = true
    onClosed: {
        const yes = answeredYes
        const backupName = chosen
        const operationActions = actions
        destroy()
        if (yes)
            operationActions.perform(operation, backupName)
    }

    BodyText {
        objectName: "confirmExplanation"
        Layout.fillWidth: true
        text: ["Ставится только QELO Gateway. Настройки Wiren Board, MQTT, правила, SprutHub, KNX и Modbus не меняются.",
               "Обновляется только программа шлюза. Комнаты, устройства, сцены, расписания, доступы и привязка к дому остаются на месте. Перед заменой снимается копия, а если новая версия не выйдет на связь с оборудованием, контроллер сам вернётся на прошлую.",
               "В отличие от обновления, вернётся и конфигурация дома: комнаты, устройства, сцены и доступы станут такими, какими были на момент копии. Текущее состояние перед этим сохранится отдельной копией.",
               "Копия всего каталога QELO — код и конфигурация дома. Из неё потом можно восстановиться.",
               "Удаляется только QELO. Wiren Board, MQTT, wb-rules, SprutHub, KNX и Modbus не затрагиваются. Перед удалением снимается копия."][dialog.operation]
    }

    HeadingText {
        objectName: "backupListHeading"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: dialog.choosing
        text: "К какой копии вернуться:"
    }

    Repeater {
        model: dialog.choosing ? dialog.backups : []
        delegate: ClickableCard {
            id: row
            required property var modelData
            required property int index
            readonly property bool isChosen: modelData.name === dialog.chosen

            objectName: "backupRow" + index
            Layout.fillWidth: true
            padding: 10
            // The dialog's id inside the delegate: Qt 6.4's qmllint cannot follow it there.
            // qmllint disable unqualified
            text: dialog._fmtDate(modelData.modified) + " · " + modelData.reason
            Accessible.role: Accessible.RadioButton
            Accessible.checked: isChosen
            Accessible.description: modelData.name + " · " + modelData.sizeLabel
            onClicked: dialog.chosen = modelData.name
            // qmllint enable unqualified

            contentItem: RowLayout {
                spacing: 12
                Icon {
                    objectName: "backupMark"
                    name: row.isChosen ? "radio_button_checked" : "radio_button_off"
                    color: row.isChosen ? QeloTheme.success : QeloTheme.muted
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    BodyText {
                        objectName: "backupWhen"
                        Layout.fillWidth: true
                        text: row.text
                    }
                    NoteText {
                        objectName: "backupFile"
                        Layout.fillWidth: true
                        caption: true
                        text: row.Accessible.description
                    }
                }
            }
        }
    }

    // A point in time, in local time, as 05.03.2025 09:07.
    function _fmtDate(time) {
        const d = new Date(time)
        const two = (n) => (n < 10 ? "0" : "") + n
        return two(d.getDate()) + "." + two(d.getMonth() + 1) + "." + d.getFullYear()
            + " " + two(d.getHours()) + ":" + two(d.getMinutes())
    }
}
