import QtQuick
import QtQuick.Layouts
import QeloUi

// The confirmation of one operation, in the words of its row of the operation table; for an
// operation that takes a backup (the restore), also the choice of it: a group of radio rows that
// is one Tab stop before the buttons, its choice moved by the arrow keys.
ConfirmDialog {
    id: dialog
    objectName: "confirmDialog"
    required property int operation
    readonly property operationDescriptor descriptor: Operations.of(operation)
    // BackupEntry values, in the order of the facts.
    property var backups: []
    // The installed version and the one the cloud publishes (empty when unknown), for an
    // operation that puts the one in place of the other.
    property string installedVersion
    property string cloudVersion
    // Whether the cloud answered, and whether what it publishes is newer than what is installed:
    // an answer that is not newer means the same version is put in again.
    property bool cloudKnown: false
    property bool newer: false
    readonly property bool again: descriptor.replacesVersion && cloudKnown && !newer
    // The chosen backup's name, or undefined.
    property var chosen
    property bool answeredYes: false
    // Runs the operation once the dialog has closed with the answer yes.
    property InstallerActions actions
    readonly property bool choosing: descriptor.choosesBackup && backups.length > 0

    readonly property int chosenIndex: {
        for (let i = 0; i < backups.length; ++i)
            if (backups[i].name === chosen)
                return i
        return -1
    }
    // The rows exist only once the repeater has made them: its count says when.
    leadingFocusItem: choosing && backupRows.count > 0 ? backupRows.itemAt(Math.max(0, chosenIndex)) : null

    title: again ? descriptor.againTitle : descriptor.confirmTitle
    destructive: descriptor.destructive
    // Enter never takes something away: where going on is destructive, "Отмена" is the default.
    safeDefault: descriptor.destructive
    confirmColor: descriptor.destructive ? QeloTheme.error : QeloTheme.success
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
        objectName: "versionChange"
        Layout.fillWidth: true
        visible: dialog.descriptor.replacesVersion && dialog.installedVersion.length > 0
        font.bold: true
        text: dialog.again
              ? "Версия: " + dialog.installedVersion + " — та же, ставится заново"
              : "Версия: " + dialog.installedVersion + " → "
                + (dialog.cloudVersion.length > 0 ? dialog.cloudVersion : "последняя из облака")
    }

    BodyText {
        objectName: "confirmExplanation"
        Layout.fillWidth: true
        text: dialog.again ? dialog.descriptor.againText : dialog.descriptor.confirmText
    }

    HeadingText {
        objectName: "backupListHeading"
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: dialog.choosing
        text: "К какой копии вернуться:"
    }

    Repeater {
        id: backupRows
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
            focusPolicy: isChosen ? Qt.StrongFocus : Qt.ClickFocus
            Keys.onTabPressed: dialog._tab(row, 1)
            Keys.onBacktabPressed: dialog._tab(row, -1)
            Keys.onUpPressed: dialog._move(index, -1)
            Keys.onDownPressed: dialog._move(index, 1)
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

    // The arrow keys: the neighbouring copy becomes the chosen one and takes the focus.
    function _move(from, step) {
        const to = from + step
        if (to < 0 || to >= backups.length)
            return
        chosen = backups[to].name
        const row = backupRows.itemAt(to)
        row.forceActiveFocus(Qt.TabFocusReason)
        reveal(row)
    }

    // A point in time, in local time, as 05.03.2025 09:07.
    function _fmtDate(time) {
        const d = new Date(time)
        const two = (n) => (n < 10 ? "0" : "") + n
        return two(d.getDate()) + "." + two(d.getMonth() + 1) + "." + d.getFullYear()
            + " " + two(d.getHours()) + ":" + two(d.getMinutes())
    }
}
