import QtQuick
import QeloUi
import QtQuick.Controls.Basic

// A thin bar in the success colour on the progress track; moving without a fill level while
// indeterminate.
ProgressBar {
    id: control
    implicitHeight: 4
    Accessible.name: "Поиск контроллеров"

    background: Rectangle {
        implicitHeight: 4
        radius: 2
        color: QeloTheme.progressTrack
    }

    // This control's own content, never swapped by a style: its ids may resolve at once, which is
    // all that qmllint's deferred-property check warns of.
    // qmllint disable deferred-property-id
    contentItem: Item {
        clip: true

        Rectangle {
            visible: !control.indeterminate
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: QeloTheme.success
        }

        Rectangle {
            id: runner
            visible: control.indeterminate
            width: parent.width * 0.3
            height: parent.height
            radius: 2
            color: QeloTheme.success

            XAnimator on x {
                running: control.indeterminate && control.visible
                loops: Animation.Infinite
                from: -runner.width
                to: runner.parent.width
                duration: 1400
            }
        }
    }
}
