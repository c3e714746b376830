import QtQuick
import QtQuick.Layouts
import QeloUi

// One host found by the scan: a check mark when its gateway port answered, a board otherwise;
// its name where one is known, so that controllers can be told apart, and what answered in
// plain words.
ClickableCard {
    id: row
    required property var candidate
    required property string ip
    required property string name
    required property bool gatewayPortOpen
    required property int index

    objectName: "candidateRow" + index
    text: name.length > 0 ? name + ", " + ip : ip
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
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                // Whole, unless a very long name would leave the address no room (measured on
                // the card, not on this row, whose width follows its items).
                BodyText {
                    objectName: "candidateName"
                    visible: row.name.length > 0
                    text: row.name
                    font.bold: true
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    Layout.maximumWidth: Math.max(60, row.availableWidth - 220)
                }
                // The address stays on the row: it is what the list is sorted by.
                BodyText {
                    objectName: "candidateIp"
                    Layout.fillWidth: true
                    text: row.ip
                    font.bold: row.name.length === 0
                    color: row.name.length > 0 ? QeloTheme.muted : QeloTheme.text
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                }
            }
            NoteText {
                id: subtitle
                objectName: "candidateNote"
                Layout.fillWidth: true
                caption: true
                text: row.gatewayPortOpen ? "QELO уже установлен" : "Контроллер отвечает"
            }
        }
        Icon {
            name: "chevron_right"
            color: QeloTheme.muted
        }
    }
}
