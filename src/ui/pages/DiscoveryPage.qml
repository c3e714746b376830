import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QeloUi

// The network scan, the hosts it found, and a box for a known address.
ColumnLayout {
    id: page
    objectName: "discoveryPage"
    required property InstallerController controller
    required property InstallerActions actions

    spacing: 18

    SectionTitle {
        title: "Подключить Wiren Board"
        subtitle: "Ищем контроллеры в вашей сети. Терминал и SSH-команды не понадобятся: пароль от контроллера останется на этом компьютере."
    }

    Panel {
        objectName: "scanPanel"

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            FilledButton {
                objectName: "scanButton"
                text: page.controller.scanning ? "Ищем…" : "Найти контроллеры"
                enabled: !page.controller.scanning
                onClicked: page.actions.startScan()
            }
            OutlinedButton {
                objectName: "stopButton"
                text: "Остановить"
                visible: page.controller.scanning
                onClicked: page.controller.stopScan()
            }
            Item { Layout.fillWidth: true }
            NoteText {
                objectName: "scanCount"
                visible: page.controller.scanTotal > 0
                text: page.controller.scanChecked + " из " + page.controller.scanTotal
            }
        }

        ScanProgressBar {
            objectName: "scanProgress"
            Layout.fillWidth: true
            visible: page.controller.scanning
            indeterminate: page.controller.scanTotal === 0
            value: page.controller.scanTotal > 0 ? page.controller.scanChecked / page.controller.scanTotal : 0
        }

        Repeater {
            id: candidates
            model: page.controller.candidates
            delegate: CandidateRow { }
        }

        NoteText {
            objectName: "scanNote"
            Layout.fillWidth: true
            visible: candidates.count === 0
            text: page.controller.scanFinished
                  ? "Контроллеров не нашлось. Проверь, что Wiren Board включён и в этой же сети, или введи его адрес вручную ниже."
                  : "Нажми «Найти контроллеры» — обойдём вашу сеть и покажем, что откликнулось."
        }
    }

    Panel {
        objectName: "manualPanel"

        HeadingText {
            Layout.fillWidth: true
            text: "Знаешь адрес — введи сразу"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            FloatingTextField {
                id: addressField
                objectName: "addressField"
                Layout.fillWidth: true
                label: "IP контроллера"
                hint: "192.168.0.220"
                inputMethodHints: Qt.ImhPreferNumbers
                // Filled from the controller when the screen is built and whenever the controller
                // changes the address itself; every edit goes straight back, unannounced.
                readonly property string controllerText: page.controller.manualAddress
                onControllerTextChanged: _fill()
                Component.onCompleted: _fill()
                function _fill() {
                    if (text !== controllerText) {
                        text = controllerText
                        cursorPosition = length
                    }
                }
                onTextEdited: page.controller.manualAddress = text
                onAccepted: page.controller.useManualAddress()
            }
            FilledButton {
                objectName: "nextButton"
                text: "Дальше"
                Layout.preferredHeight: addressField.height
                onClicked: page.controller.useManualAddress()
            }
        }
    }

    // One host found by the scan: check mark when its gateway port answered, board otherwise.
    component CandidateRow: ClickableCard {
        id: row
        required property var candidate
        required property string ip
        required property bool gatewayPortOpen
        required property int index

        objectName: "candidateRow" + index
        Layout.fillWidth: true
        text: ip
        Accessible.description: subtitle.text
        onClicked: page.controller.choose(candidate)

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
}
