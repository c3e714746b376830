import QtQuick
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
            // The page's id inside the delegate: Qt 6.4's qmllint cannot follow it there.
            delegate: CandidateRow {
                Layout.fillWidth: true
                // qmllint disable unqualified
                onClicked: page.controller.choose(candidate)
                // qmllint enable unqualified
            }
        }

        NoteText {
            objectName: "scanNote"
            Layout.fillWidth: true
            visible: candidates.count === 0
            text: page.controller.scanning
                  ? "Обходим сеть — всё, что откликнется, появится здесь."
                  : page.controller.scanFinished
                    ? "Контроллеров не нашлось. Проверь, что Wiren Board включён и в этой же сети, или введи его адрес или имя вручную ниже."
                    : "Нажми «Найти контроллеры» — обойдём вашу сеть и покажем, что откликнулось."
        }
    }

    Panel {
        objectName: "manualPanel"

        HeadingText {
            Layout.fillWidth: true
            text: "Знаешь адрес или имя — введи сразу"
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            FloatingTextField {
                id: addressField
                objectName: "addressField"
                Layout.fillWidth: true
                label: "IP или имя контроллера"
                hint: "192.168.0.220 или wb-AB12CD34.local"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                heldText: page.controller.manualAddress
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

        NoteText {
            objectName: "resolvingNote"
            Layout.fillWidth: true
            visible: page.controller.resolvingName.length > 0
            text: "Ищем " + page.controller.resolvingName + " в сети…"
        }
    }
}
