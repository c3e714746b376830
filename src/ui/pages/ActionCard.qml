import QtQuick
import QtQuick.Layouts
import QeloUi

// A card for one operation, as its row of the operation table describes it: its icon, its title
// and what it does. A card with a description for a newer version is emphasised (success border,
// tinted background, success icon) while the cloud publishes one.
ClickableCard {
    id: card
    required property operationDescriptor descriptor
    // The cloud publishes a newer version than the one installed.
    property bool newer: false
    readonly property bool emphasised: newer && descriptor.newerDescription.length > 0
    readonly property string description: emphasised ? descriptor.newerDescription : descriptor.description

    objectName: "action_" + descriptor.name
    Layout.fillWidth: true
    text: descriptor.label
    Accessible.description: description
    borderColor: emphasised ? QeloTheme.success : QeloTheme.hairline
    fillColor: emphasised ? QeloTheme.emphasisFill : "transparent"
    padding: 14

    contentItem: RowLayout {
        spacing: 14

        Icon {
            objectName: "actionIcon"
            name: card.descriptor.icon
            color: card.descriptor.destructive ? QeloTheme.error
                 : card.descriptor.cautious ? QeloTheme.warning
                 : card.emphasised ? QeloTheme.success : QeloTheme.teal
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            HeadingText {
                objectName: "actionTitle"
                Layout.fillWidth: true
                text: card.descriptor.label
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
