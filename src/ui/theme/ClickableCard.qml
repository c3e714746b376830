import QtQuick
import QeloUi
import QtQuick.Controls.Basic

// A clickable row or card: hover and press highlight, a focus ring, Enter or Space to activate.
// The caller gives its content and, for a card, a border.
AbstractButton {
    id: control
    property color fillColor: "transparent"
    property color borderColor: "transparent"
    property int cornerRadius: QeloTheme.controlRadius

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 12
    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onReturnPressed: (event) => { control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { control.clicked(); event.accepted = true }

    background: Rectangle {
        radius: control.cornerRadius
        color: control.fillColor
        border.width: control.borderColor.a > 0 ? QeloTheme.border : 0
        border.color: control.borderColor

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.down ? QeloTheme.pressFill : control.hovered ? QeloTheme.hoverFill : "transparent"
        }
        Rectangle {
            anchors.fill: parent
            objectName: "focusRing"
            anchors.margins: -4
            radius: parent.radius + 4
            color: "transparent"
            border.width: QeloTheme.focusRingWidth
            border.color: QeloTheme.focusRing
            visible: control.visualFocus
        }
    }
}
