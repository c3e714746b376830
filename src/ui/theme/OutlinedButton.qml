import QtQuick
import QeloUi

// Outlined button: hairline side, label in the text colour.
ButtonBase {
    borderColor: QeloTheme.hairline
    labelColor: QeloTheme.text
}
