import QtQuick
import QtQuick.Layouts
import QeloUi

// One fact about the controller: the label in a fixed column, muted; the value in the text
// colour, or in the warning colour when flagged.
RowLayout {
    id: fact
    property string label
    property string value
    property bool flagged: false
    property int labelWidth: 190

    Layout.fillWidth: true
    spacing: 12

    NoteText {
        objectName: "factLabel"
        text: fact.label
        Layout.preferredWidth: fact.labelWidth
        Layout.alignment: Qt.AlignTop
    }
    BodyText {
        objectName: "factValue"
        text: fact.value
        color: fact.flagged ? QeloTheme.warning : QeloTheme.text
        Layout.fillWidth: true
    }
}
