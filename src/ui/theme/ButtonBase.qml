import QtQuick
import QeloUi
import QtQuick.Controls.Basic

// What the three button kinds share: rounded shape, hover and press shading, a focus ring, and
// Enter or Space to press it from the keyboard.
Button {
    id: control
    property color fillColor: "transparent"
    property color labelColor: QeloTheme.text
    property color borderColor: "transparent"
    property bool boldLabel: false

    focusPolicy: Qt.StrongFocus
    implicitHeight: QeloTheme.controlHeight
    leftPadding: 20
    rightPadding: 20
    font.pixelSize: QeloTheme.bodySize
    font.bold: boldLabel
    Accessible.name: text

    Keys.onReturnPressed: (event) => { control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { control.clicked(); event.accepted = true }

    // A disabled button fades its shape, not its label: a busy button's label ("Проверяем…")
    // is the news of the moment, and a dark label on a faded fill could hardly be read.
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? control.labelColor
                               : control.fillColor.a > 0 ? QeloTheme.text : QeloTheme.muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: QeloTheme.controlHeight
        radius: QeloTheme.controlRadius
        opacity: control.enabled ? 1 : 0.45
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
