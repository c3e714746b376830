import QtQuick
import QtQuick.Layouts
import QeloUi

// One host found by the scan: a check mark when its gateway port answered, a board otherwise.
ClickableCard {
    id: row
    required property var candidate
    required property string ip
    required property bool gatewayPortOpen
    required property int index

    objectName: "candidateRow" + index
    text: ip
    Accessible.description: subtitle.text

    // This control's own content, never swapped by a style: its ids may resolve at once, which is
    // all that qmllint's deferred-property check warns of.
    // qmllint disable deferred-property-id
    contentItem: RowLayout {
        spacing: 14

        Icon {
            objectName: "candidateIcon"
            name: row.gatewayPortOpen ? "check_circle" : "developer_board"
            color: row.gatewayPortOpen ? QeloTheme.success : QeloTheme.muted
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            BodyText {
                objectName: "candidateIp"
                Layout.fillWidth: true
                text: row.ip
                font.bold: true
            }
            NoteText {
                id: subtitle
                objectName: "candidateNote"
                Layout.fillWidth: true
                caption: true
                text: row.gatewayPortOpen ? "QELO уже установлен" : "Отвечает по SSH"
            }
        }
        Icon {
            name: "chevron_right"
            color: QeloTheme.muted
        }
    }
}
