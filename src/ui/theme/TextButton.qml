import QtQuick
import QeloUi

// Text button: a label alone, shaded on hover and press.
ButtonBase {
    labelColor: QeloTheme.success
    leftPadding: 14
    rightPadding: 14
}
