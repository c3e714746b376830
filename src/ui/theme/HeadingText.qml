import QtQuick
import QeloUi

// Headings: result title, section titles, panel headings, action titles.
Text {
    color: QeloTheme.text
    font.bold: true
    font.pixelSize: QeloTheme.headingSize
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
