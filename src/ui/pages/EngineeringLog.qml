import QtQuick
import QtQuick.Controls.Basic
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
        Layout.preferredHeight: Math.min(240, (feed.empty ? emptyNote.implicitHeight : logText.implicitHeight) + 20)
        visible: panel.expanded
        radius: QeloTheme.controlRadius
        color: QeloTheme.logFill

        TextEdit {
            id: emptyNote
            objectName: "logEmpty"
            x: 10
            y: 10
            visible: feed.empty
            text: "Пока пусто."
            readOnly: true
            selectByMouse: true
            color: QeloTheme.text
            selectionColor: QeloTheme.success
            selectedTextColor: QeloTheme.textOnSuccess
            font.family: QeloTheme.logFamily
            font.pixelSize: QeloTheme.captionSize
        }

        Flickable {
            id: logView
            objectName: "logView"
            anchors.fill: parent
            anchors.margins: 10
            visible: !feed.empty
            clip: true
            contentWidth: width
            contentHeight: logText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QeloScrollBar { objectName: "logScrollBar" }

            // Follows the end while the user has not scrolled away from it.
            property bool following: true
            property bool _scrolling: false

            function atEnd() { return contentY >= contentHeight - height - 4 }
            function toEnd() {
                _scrolling = true
                contentY = Math.max(0, contentHeight - height)
                _scrolling = false
                following = true
            }
            onContentYChanged: if (!_scrolling) following = atEnd()
            onContentHeightChanged: if (following) toEnd()
            onHeightChanged: if (following) toEnd()

            TextEdit {
                id: logText
                objectName: "logText"
                width: logView.width - 12
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                persistentSelection: true
                activeFocusOnTab: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                color: QeloTheme.text
                selectionColor: QeloTheme.success
                selectedTextColor: QeloTheme.textOnSuccess
                font.family: QeloTheme.logFamily
                font.pixelSize: QeloTheme.captionSize
                Accessible.name: "Инженерный лог"
            }
        }
    }

    LogFeed {
        id: feed
        controller: panel.controller
        document: logText.textDocument
        active: panel.expanded
        onFed: if (logView.following) logView.toEnd()
    }

    onExpandedChanged: if (expanded) logView.toEnd()
}
