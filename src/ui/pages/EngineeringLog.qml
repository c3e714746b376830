import QtQuick
import QtQuick.Layouts
import QeloUi

// Everything the controller printed, behind a header that folds it away. Collapsed when a
// screen first shows it; expanded, a box at most 240 pixels high that opens on the last lines
// and keeps following new output unless the user has scrolled away from the end.
Panel {
    id: panel
    objectName: "_EngineeringLog"
    required property InstallerController controller
    property bool expanded: false

    spacing: 10

    ClickableCard {
        objectName: "logHeader"
        Layout.fillWidth: true
        padding: 6
        text: "Инженерный лог"
        Accessible.description: panel.expanded ? "развёрнут" : "свёрнут"
        onClicked: panel.expanded = !panel.expanded

        contentItem: RowLayout {
            spacing: 10
            Icon {
                objectName: "logHeaderIcon"
                name: panel.expanded ? "expand_less" : "expand_more"
                color: QeloTheme.muted
            }
            HeadingText {
                Layout.fillWidth: true
                text: "Инженерный лог"
            }
        }
    }

    Rectangle {
        objectName: "logBox"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(240, (logText.empty ? emptyNote.implicitHeight : logText.contentHeight) + 20)
        visible: panel.expanded
        radius: QeloTheme.controlRadius
        color: QeloTheme.logFill
        // The log takes the focus (to scroll and select from the keyboard): it shows it.
        border.width: logText.activeFocus ? QeloTheme.focusRingWidth : 0
        border.color: QeloTheme.focusRing

        TextEdit {
            id: emptyNote
            objectName: "logEmpty"
            x: 10
            y: 10
            visible: logText.empty
            text: "Пока пусто."
            readOnly: true
            selectByMouse: true
            color: QeloTheme.text
            selectionColor: QeloTheme.success
            selectedTextColor: QeloTheme.textOnSuccess
            font.family: QeloTheme.logFamily
            font.pixelSize: QeloTheme.captionSize
        }

        // Drawn row by row, only what is in sight: the log may hold megabytes.
        LogTextView {
            id: logText
            objectName: "logText"
            controller: panel.controller
            active: panel.expanded
            anchors.fill: parent
            anchors.margins: 10
            anchors.rightMargin: 16
            visible: !logText.empty
            clip: true
            color: QeloTheme.text
            selectionColor: QeloTheme.success
            selectedTextColor: QeloTheme.textOnSuccess
            font.family: QeloTheme.logFamily
            font.pixelSize: QeloTheme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: "Инженерный лог"
        }

        QeloScrollBar {
            objectName: "logScrollBar"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.margins: 4
            orientation: Qt.Vertical
            visible: logText.visible && logText.contentHeight > logText.height
            size: logText.contentHeight > 0 ? Math.min(1, logText.height / logText.contentHeight) : 1
            position: logText.contentHeight > 0 ? logText.contentY / logText.contentHeight : 0
            onPositionChanged: if (pressed) logText.contentY = position * logText.contentHeight
        }
    }

    onExpandedChanged: if (expanded) logText.scrollToEnd()
}
