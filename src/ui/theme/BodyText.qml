import QtQuick
import QeloUi

// Body text: values, messages, step titles.
Text {
    color: QeloTheme.text
    font.pixelSize: QeloTheme.bodySize
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
