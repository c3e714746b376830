import QtQuick
import QeloUi
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

// A modal confirmation on the surface colour: a title, a content area at most 460 by 420 pixels
// that scrolls when taller, and "Отмена" then "Продолжить" at the end of its bottom edge.
// accepted() is the answer yes, rejected() the answer no; closing it any other way answers
// nothing. The caller puts the content in as children.
//
// Where going on is the risky answer (safeDefault), the two swap their looks: the answer no is
// the filled button at the very end, the answer yes a text button before it in confirmColor.
//
// From the keyboard: the filled button, the default answer, has the focus when the dialog opens,
// so Enter gives it; Escape answers no, as "Отмена" does. Tab walks the content's own stop
// (leadingFocusItem, a choice the caller puts in) first and then the buttons in the order seen.
Dialog {
    id: dialog
    property bool destructive: false
    property bool safeDefault: false
    property string confirmText: "Продолжить"
    property string cancelText: "Отмена"
    property color confirmColor: QeloTheme.success
    default property alias content: body.data
    // The first Tab stop, before the buttons (a choice in the content), or null.
    property Item leadingFocusItem: null
    readonly property Item defaultButton: safeDefault ? cancelButton : confirmButton

    modal: true
    dim: true
    // Escape is the answer no (below), never a close without an answer.
    closePolicy: Popup.CloseOnPressOutside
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

    // This control's own content, never swapped by a style: its ids may resolve at once, which is
    // all that qmllint's deferred-property check warns of.
    // qmllint disable deferred-property-id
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
            width: scroller.width - (scroller.contentHeight > scroller.height ? 16 : 0)
            spacing: 10
        }

        Shortcut {
            sequence: "Esc"
            enabled: dialog.opened
            onActivated: dialog.reject()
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
            // With a safe default the answer no comes last, where the filled button stands.
            layoutDirection: dialog.safeDefault ? Qt.RightToLeft : Qt.LeftToRight

            ButtonBase {
                id: cancelButton
                objectName: "cancelButton"
                text: dialog.cancelText
                leftPadding: dialog.safeDefault ? 20 : 14
                rightPadding: dialog.safeDefault ? 20 : 14
                fillColor: dialog.safeDefault ? QeloTheme.success : "transparent"
                labelColor: dialog.safeDefault ? QeloTheme.textOnSuccess : QeloTheme.success
                boldLabel: dialog.safeDefault
                onClicked: dialog.reject()
                Keys.onTabPressed: dialog._tab(cancelButton, 1)
                Keys.onBacktabPressed: dialog._tab(cancelButton, -1)
            }
            ButtonBase {
                id: confirmButton
                objectName: "confirmButton"
                text: dialog.confirmText
                leftPadding: dialog.safeDefault ? 14 : 20
                rightPadding: dialog.safeDefault ? 14 : 20
                fillColor: dialog.safeDefault ? "transparent" : dialog.destructive ? QeloTheme.error : QeloTheme.success
                labelColor: dialog.safeDefault ? dialog.confirmColor
                                               : dialog.destructive ? "white" : QeloTheme.textOnSuccess
                boldLabel: !dialog.safeDefault
                onClicked: dialog.accept()
                Keys.onTabPressed: dialog._tab(confirmButton, 1)
                Keys.onBacktabPressed: dialog._tab(confirmButton, -1)
            }
        }
    }

    // Shown with its ring, so that a keyboard user sees what Enter will do.
    onOpened: defaultButton.forceActiveFocus(Qt.TabFocusReason)

    // The Tab stops in the order a person reads them: the content's choice, then the buttons
    // from the start of the row to its end.
    function _tabOrder() {
        const first = safeDefault ? confirmButton : cancelButton
        const second = safeDefault ? cancelButton : confirmButton
        return leadingFocusItem ? [leadingFocusItem, first, second] : [first, second]
    }
    function _tab(from, step) {
        const order = _tabOrder()
        const at = Math.max(0, order.indexOf(from))
        order[(at + step + order.length) % order.length].forceActiveFocus(step > 0 ? Qt.TabFocusReason
                                                                                   : Qt.BacktabFocusReason)
    }
    // Scrolls the content so that the item inside it is in sight.
    function reveal(item) {
        const top = item.mapToItem(body, 0, 0).y
        if (top < scroller.contentY)
            scroller.contentY = top
        else if (top + item.height > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height, top + item.height - scroller.height)
    }
}
