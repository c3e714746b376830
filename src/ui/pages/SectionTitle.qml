import QtQuick
import QtQuick.Layouts
import QeloUi

// A screen's title as a heading, with an optional subtitle as a note below it.
ColumnLayout {
    property alias title: titleText.text
    property alias subtitle: subtitleText.text

    Layout.fillWidth: true
    spacing: 6

    HeadingText {
        id: titleText
        objectName: "sectionTitle"
        Layout.fillWidth: true
        font.pixelSize: QeloTheme.sectionSize
    }
    NoteText {
        id: subtitleText
        objectName: "sectionSubtitle"
        Layout.fillWidth: true
        visible: text.length > 0
    }
}
