import QtQuick
import QtQuick.Layouts
import QeloUi

// The outcome of the last operation, the gateway's local page after a success, the log, and
// the ways on.
ColumnLayout {
    id: page
    objectName: "completePage"
    required property InstallerController controller
    required property InstallerActions actions

    readonly property var result: controller.result
    // The local page only while the gateway is there to serve it: never after it was removed.
    readonly property string localUrl: result.success && controller.info !== undefined
                                       && controller.info.gatewayInstalled ? controller.info.localUrl : ""

    // The system opened no browser for the local page: the screen says so and offers the address.
    property bool browserFailed: false

    spacing: 18

    // Escape, as "К контроллеру".
    function goBack() { controller.back(Qelo.InstallerPage.controller) }

    RowLayout {
        Layout.fillWidth: true
        spacing: 14

        Icon {
            objectName: "resultIcon"
            Layout.alignment: Qt.AlignTop
            size: 36
            name: page.result.success ? "check_circle" : "error_outline"
            color: page.result.success ? QeloTheme.success : QeloTheme.error
        }
        HeadingText {
            objectName: "resultTitle"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: page.result.title
            font.pixelSize: QeloTheme.largeHeadingSize
        }
    }

    BodyText {
        objectName: "resultMessage"
        Layout.fillWidth: true
        text: page.result.message
    }

    Panel {
        objectName: "localPagePanel"
        visible: page.localUrl.length > 0
        spacing: 10

        HeadingText {
            Layout.fillWidth: true
            text: "Локальная страница дома"
        }
        TextEdit {
            objectName: "localUrl"
            Layout.fillWidth: true
            text: page.localUrl
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            color: QeloTheme.success
            selectionColor: QeloTheme.success
            selectedTextColor: QeloTheme.textOnSuccess
            font.pixelSize: QeloTheme.bodySize + 2
            Accessible.name: text
        }
        // Registering the home belongs to an install; after any other operation the page is
        // already the home's.
        NoteText {
            objectName: "localPageNote"
            Layout.fillWidth: true
            text: page.controller.runningOperation !== undefined
                  ? Operations.of(page.controller.runningOperation).localPageNote
                  : Operations.of(Qelo.InstallerOperation.backup).localPageNote
        }
        FilledButton {
            objectName: "openGatewayButton"
            text: "Открыть страницу дома"
            onClicked: {
                const asker = page
                const actions = page.actions
                actions.openGateway().then(opened => {
                    if (actions.isOnScreen(asker))
                        asker.browserFailed = opened !== true
                })
            }
        }
        RowLayout {
            objectName: "browserFailedNote"
            Layout.fillWidth: true
            visible: page.browserFailed
            spacing: 12

            BodyText {
                objectName: "browserFailedText"
                Layout.fillWidth: true
                color: QeloTheme.warning
                text: "Браузер не открылся. Скопируй адрес и открой его в браузере сам."
            }
            OutlinedButton {
                objectName: "copyAddressButton"
                text: "Скопировать адрес"
                onClicked: {
                    page.actions.copyText(page.localUrl)
                    page.actions.announce("Адрес скопирован: " + page.localUrl)
                }
            }
        }
    }

    EngineeringLog {
        controller: page.controller
    }

    Flow {
        Layout.fillWidth: true
        spacing: 10

        FilledButton {
            objectName: "toControllerButton"
            text: "К контроллеру"
            onClicked: page.controller.back(Qelo.InstallerPage.controller)
        }
        OutlinedButton {
            objectName: "toListButton"
            text: "К списку контроллеров"
            onClicked: page.controller.back(Qelo.InstallerPage.discovery)
        }
        SaveReportButton {
            actions: page.actions
        }
    }
}
