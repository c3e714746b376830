import QtQuick
import QeloUi
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

// A modal confirmation on the surface colour: a title, a content area at most 460 by 420 pixels
// that scrolls when taller, and "Отмена" then "Продолжить" at the end of its bottom edge.
// accepted() is the answer yes, rejected() the answer no; closing it any other way answers
// nothing. The caller puts the content in as children.
Dialog {
    id: dialog
    property bool destructive: false
    default property alias content: body.data

    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: T.Overlay.overlay
    padding: 22
    topPadding: 8
    font.pixelSize: QeloTheme.bodySize

    background: Rectangle {
        color: QeloTheme.surface
        radius: QeloTheme.radius
        border.width: QeloTheme.border
        border.color: QeloTheme.hairline
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    header: HeadingText {
        objectName: "dialogTitle"
        text: dialog.title
        font.pixelSize: 18
        padding: 22
        bottomPadding: 8
    }

    contentItem: Flickable {
        id: scroller
        objectName: "dialogContent"
        implicitWidth: 460
        implicitHeight: Math.min(420, body.implicitHeight)
        contentWidth: width
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QeloScrollBar { }

        ColumnLayout {
            id: body
            width: scroller.width - (scroller.contentHeight > scroller.height ? 12 : 0)
            spacing: 10
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 32

        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            TextButton {
                objectName: "cancelButton"
                text: "Отмена"
                onClicked: dialog.reject()
            }
            FilledButton {
                objectName: "confirmButton"
                text: "Продолжить"
                fillColor: dialog.destructive ? QeloTheme.error : QeloTheme.success
                labelColor: dialog.destructive ? "white" : QeloTheme.textOnSuccess
                onClicked: dialog.accept()
            }
        }
    }
}
