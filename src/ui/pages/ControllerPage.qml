import QtQuick
import QtQuick.Layouts
import QeloUi

// What the last probe learned about the controller, the gateway's state beside the cloud's
// version, and the operations that fit; each starts only after a confirmation.
ColumnLayout {
    id: page
    objectName: "controllerPage"
    required property InstallerController controller
    required property InstallerActions actions

    readonly property var info: controller.info
    readonly property bool updateAvailable: info.updateAvailable(controller.cloudRevision)

    // Tighter in a short window, as the home column is.
    spacing: Window.height > 0 && Window.height < 700 ? 12 : 18

    // Escape, as "К списку контроллеров".
    function goBack() { controller.back(Qelo.InstallerPage.discovery) }

    SectionTitle {
        title: page.info.hostname
        subtitle: page.info.model + " · " + page.info.ip
    }

    // Two columns of facts where the window is wide enough, so that the actions start higher up.
    Panel {
        id: factsPanel
        objectName: "factsPanel"
        readonly property bool twoColumns: width >= 620

        GridLayout {
            Layout.fillWidth: true
            columns: factsPanel.twoColumns ? 2 : 1
            columnSpacing: 24
            rowSpacing: 8

            FactRow {
                objectName: "factSerial"; label: "Серийный номер"; value: page.info.serial
                labelWidth: factsPanel.twoColumns ? 150 : 190
                Layout.preferredWidth: 1
            }
            FactRow {
                objectName: "factWbVersion"; label: "Версия Wiren Board"; value: page.info.wbVersion
                labelWidth: factsPanel.twoColumns ? 150 : 190
                Layout.preferredWidth: 1
            }
            FactRow {
                objectName: "factMqtt"
                label: "MQTT"
                value: page.info.mqttActive ? "работает" : "не найден"
                flagged: !page.info.mqttActive
                labelWidth: factsPanel.twoColumns ? 150 : 190
                Layout.preferredWidth: 1
            }
            FactRow {
                objectName: "factSprutHub"
                label: "SprutHub"
                value: page.info.sprutFound ? "найден на контроллере" : "не найден"
                labelWidth: factsPanel.twoColumns ? 150 : 190
                Layout.preferredWidth: 1
            }
            FactRow {
                objectName: "factFreeDisk"; label: "Свободно на диске"; value: page.info.freeDisk
                labelWidth: factsPanel.twoColumns ? 150 : 190
                Layout.preferredWidth: 1
            }
        }
    }

    Panel {
        objectName: "gatewayPanel"
        spacing: 6

        HeadingText {
            Layout.fillWidth: true
            text: "QELO Gateway"
        }
        BodyText {
            objectName: "gatewayState"
            Layout.fillWidth: true
            font.bold: true
            color: page.info.gatewayHealthy ? QeloTheme.success : QeloTheme.warning
            text: page.info.gatewayState
        }
        NoteText {
            objectName: "gatewayVersion"
            Layout.fillWidth: true
            text: {
                const revision = page.info.gatewayRevision
                return "Версия: " + page.info.gatewayVersionInLine
                    + (revision.length > 0 ? " · " + Array.from(revision).slice(0, 8).join("") : "")
                    + " · Копии: " + page.info.backupSummary
            }
        }
        Text {
            objectName: "cloudLine"
            Layout.fillWidth: true
            visible: page.controller.cloudRevision !== undefined
            wrapMode: Text.Wrap
            font.pixelSize: QeloTheme.bodySize
            color: page.updateAvailable && page.info.gatewayInstalled ? QeloTheme.warning : QeloTheme.muted
            // Without a published version name the revision stands for it. Nothing installed is
            // nothing to update: the line says what an install brings.
            readonly property string published: page.controller.cloudVersion !== undefined
                                                ? page.controller.cloudVersion
                                                : Array.from(String(page.controller.cloudRevision)).slice(0, 8).join("")
            text: !page.info.gatewayInstalled
                  ? "Установка поставит версию " + published + " из облака."
                  : page.updateAvailable
                    ? "В облаке новее: " + published + " — доступно обновление."
                    : "Установлена последняя версия из облака."
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // What the controller's record says of the last operation, whoever started it, with the
        // way to its report: one line of this panel, so that the actions stay in a short window.
        RowLayout {
            objectName: "lastRunPanel"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: page.info.lastRun.exists
            spacing: 12

            BodyText {
                objectName: "lastRunSummary"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: page.actions.lastRunSummary(page.info)
                color: page.info.lastRun.status === "0" ? QeloTheme.text : QeloTheme.warning
            }
            SaveReportButton {
                objectName: "lastRunReportButton"
                actions: page.actions
                ofLastRun: true
                visible: !page.info.lastRun.running
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    Panel {
        objectName: "actionsPanel"
        spacing: 10

        HeadingText {
            Layout.fillWidth: true
            text: "Что сделать"
        }
        NoteText {
            Layout.fillWidth: true
            text: "QELO не меняет WB Rules, MQTT, SprutHub, KNX, Modbus и физическую автоматику дома."
        }

        // The operations that fit what is on the controller, in the table's order.
        Repeater {
            model: Operations.all
            delegate: ActionCard {
                required property operationDescriptor modelData
                descriptor: modelData
                // The page's id inside the delegate: Qt 6.4's qmllint cannot follow it there.
                // qmllint disable unqualified
                visible: modelData.offeredFor(page.info)
                newer: page.updateAvailable
                onClicked: page._confirm(descriptor.operation)
                // qmllint enable unqualified
            }
        }
    }

    OutlinedButton {
        objectName: "toListButton"
        text: "К списку контроллеров"
        onClicked: page.controller.back(Qelo.InstallerPage.discovery)
    }

    // Asks before an operation; on yes, runs it with the backup chosen at that moment.
    function _confirm(operation) {
        const backups = page.actions.backupsOf(page.controller.info)
        const chosen = Operations.of(operation).choosesBackup && backups.length > 0 ? backups[0].name : undefined
        const info = page.controller.info
        const dialog = operationDialog.createObject(page, { operation: operation, backups: backups, chosen: chosen,
                                                           actions: page.actions,
                                                           installedVersion: info !== undefined ? info.gatewayVersionInLine : "",
                                                           // The cloud may answer while the dialog is open.
                                                           cloudVersion: Qt.binding(() => page.controller.cloudVersion !== undefined
                                                                                    ? page.controller.cloudVersion : ""),
                                                           cloudKnown: Qt.binding(() => page.controller.cloudRevision !== undefined),
                                                           newer: Qt.binding(() => page.updateAvailable) })
        dialog.open()
        return dialog
    }

    Component {
        id: operationDialog
        OperationDialog { }
    }
}
