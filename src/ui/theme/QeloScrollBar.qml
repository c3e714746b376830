import QtQuick
import QtQuick.Controls.Basic

// A slim vertical scroll bar, shown whenever the content is taller than its view.
ScrollBar {
    id: control
    policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 40
        radius: 3
        visible: control.size < 1.0
        color: control.pressed ? Qt.rgba(1, 1, 1, 0.45) : control.hovered ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(1, 1, 1, 0.22)
    }
    background: Item { }
}
