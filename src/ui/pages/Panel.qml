import QtQuick
import QtQuick.Layouts
import QeloUi

// A full-width box on the surface colour at 86 % with a hairline border; the content is laid
// out top to bottom inside it.
Rectangle {
    default property alias content: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * QeloTheme.padding
    radius: QeloTheme.radius
    color: QeloTheme.panelFill
    border.width: QeloTheme.border
    border.color: QeloTheme.hairline

    ColumnLayout {
        id: column
        x: QeloTheme.padding
        y: QeloTheme.padding
        width: parent.width - 2 * QeloTheme.padding
        spacing: QeloTheme.gap
    }
}
