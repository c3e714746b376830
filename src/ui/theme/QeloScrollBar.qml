import QtQuick
import QeloUi
import QtQuick.Controls.Basic

// A vertical scroll bar that stays in sight, track and thumb, whenever the content is taller than
// its view: a person in a small window must see that there is more below, without hovering.
ScrollBar {
    id: control
    readonly property bool needed: size < 1.0
    policy: needed ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    visible: needed
    padding: 2
    minimumSize: 0.08

    // The style fades the thumb after a scroll; this one never fades while it is needed.
    contentItem: Rectangle {
        implicitWidth: 8
        implicitHeight: 40
        radius: 4
        opacity: 1
        color: control.pressed ? Qt.rgba(1, 1, 1, 0.7) : control.hovered ? Qt.rgba(1, 1, 1, 0.6) : QeloTheme.scrollThumb
    }
    background: Rectangle {
        implicitWidth: 12
        radius: 6
        color: QeloTheme.scrollTrack
    }
}
