import QtQuick
import QeloUi
import QtQuick.Controls.Basic

// Text field with a label that rests inside the empty field and floats above its text when the
// field has focus or content; a hairline border that turns success-coloured on focus.
TextField {
    id: control
    property string label
    // Shown only while the field is empty and has focus.
    property string hint
    readonly property bool labelFloats: activeFocus || length > 0 || preeditText.length > 0

    implicitHeight: 56
    leftPadding: 14
    rightPadding: 14
    topPadding: 24
    bottomPadding: 8
    font.pixelSize: QeloTheme.bodySize
    color: QeloTheme.text
    selectionColor: QeloTheme.success
    selectedTextColor: QeloTheme.textOnSuccess
    placeholderText: activeFocus ? hint : ""
    placeholderTextColor: QeloTheme.muted
    passwordCharacter: "•"
    selectByMouse: true
    Accessible.name: label

    // For a box that mirrors a text of the controller's: the box shows it when it is built and
    // whenever the controller changes it. Every edit goes back through textEdited, unannounced.
    property var heldText
    onHeldTextChanged: fill(heldText)
    Component.onCompleted: if (heldText !== undefined) fill(heldText)

    // Puts `value` in the box, the cursor at its end, unless the box shows it already (so that
    // the controller's copy of the user's own typing leaves the cursor where it is).
    function fill(value) {
        if (text !== value) {
            text = value
            cursorPosition = length
        }
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 56
        radius: QeloTheme.controlRadius
        color: QeloTheme.fieldFill
        border.width: QeloTheme.border
        border.color: control.activeFocus ? QeloTheme.success : QeloTheme.hairline
    }

    Text {
        objectName: "fieldLabel"
        text: control.label
        color: QeloTheme.muted
        x: control.leftPadding
        y: control.labelFloats ? 7 : (control.height - height) / 2
        font.pixelSize: control.labelFloats ? QeloTheme.captionSize : QeloTheme.bodySize
        elide: Text.ElideRight
        width: control.width - control.leftPadding - control.rightPadding
        Behavior on y { NumberAnimation { duration: 120 } }
        Accessible.ignored: true
    }
}
