import QtQuick
import QeloUi

// Filled button: success background, bold on-success label.
ButtonBase {
    fillColor: QeloTheme.success
    labelColor: QeloTheme.textOnSuccess
    boldLabel: true
}
