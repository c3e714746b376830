import QtQuick
import QeloUi

// A glyph of the Material Icons font, chosen by its ligature name.
Text {
    id: icon
    property string name
    property int size: 24

    text: name
    color: QeloTheme.muted
    font.family: QeloTheme.iconFamily
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
    Accessible.ignored: true
}
