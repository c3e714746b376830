import QtQuick
import QtQuick.Layouts
import QeloUi

// A card for one operation: its icon, its title and what it does. Only the update card is ever
// emphasised (success border, tinted background, success icon).
ClickableCard {
    id: card
    required property int operation
    property string iconName
    property string description
    property bool emphasised: false
    readonly property string title: ["Установить QELO Gateway", "Обновить Gateway", "Восстановить из копии",
                                     "Создать резервную копию", "Удалить QELO Gateway"][operation]

    objectName: "action_" + ["install", "update", "restore", "backup", "remove"][operation]
    Layout.fillWidth: true
    text: title
    Accessible.description: description
    borderColor: emphasised ? QeloTheme.success : QeloTheme.hairline
    fillColor: emphasised ? QeloTheme.emphasisFill : "transparent"
    padding: 14

    contentItem: RowLayout {
        spacing: 14

        Icon {
            objectName: "actionIcon"
            name: card.iconName
            color: card.operation === Qelo.InstallerOperation.remove ? QeloTheme.error
                 : card.operation === Qelo.InstallerOperation.restore ? QeloTheme.warning
                 : card.emphasised ? QeloTheme.success : QeloTheme.teal
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            HeadingText {
                objectName: "actionTitle"
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: QeloTheme.bodySize + 1
            }
            NoteText {
                objectName: "actionDescription"
                Layout.fillWidth: true
                text: card.description
            }
        }
    }
}
