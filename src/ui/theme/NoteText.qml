import QtQuick
import QeloUi

// Notes and captions: subtitles, explanations, empty-list hints, second lines, hints under fields.
Text {
    property bool caption: false

    color: QeloTheme.muted
    font.pixelSize: caption ? QeloTheme.captionSize : QeloTheme.bodySize
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
