import QtQuick
import QtQuick.Layouts
import QeloUi

// The running operation's progress rows and its engineering log. No buttons: an operation
// cannot be cancelled or left from here.
ColumnLayout {
    id: page
    objectName: "runningPage"
    required property InstallerController controller
    required property InstallerActions actions

    spacing: 18

    SectionTitle {
        title: "Готовим контроллер"
    }

    // The operation goes on on the controller while the connection is made again.
    Rectangle {
        id: reconnectNote
        objectName: "reconnectingNote"
        visible: page.controller.reconnecting
        Layout.fillWidth: true
        implicitHeight: reconnectText.implicitHeight + 24
        radius: QeloTheme.radius
        color: QeloTheme.warningTint
        border.width: QeloTheme.border
        border.color: QeloTheme.warning

        BodyText {
            id: reconnectText
            objectName: "reconnectingText"
            x: 14
            y: 12
            width: reconnectNote.width - 28
            text: "Связь с контроллером прервалась. Операция идёт на контроллере — подключаемся снова…"
        }
    }

    Panel {
        objectName: "stepsPanel"
        spacing: 10

        Repeater {
            model: page.controller.steps
            delegate: RowLayout {
                id: step
                required property string title
                required property int index
                required property var model
                // The role is called state, which an Item already has.
                readonly property int stepState: model.state

                objectName: "step" + index
                Layout.fillWidth: true
                spacing: 12

                Icon {
                    objectName: "stepIcon"
                    name: step.stepState === Qelo.RunStepState.done ? "check"
                        : step.stepState === Qelo.RunStepState.failed ? "close"
                        : step.stepState === Qelo.RunStepState.running ? "circle"
                        : "radio_button_unchecked"
                    color: step.stepState === Qelo.RunStepState.failed ? QeloTheme.error
                         : step.stepState === Qelo.RunStepState.waiting ? QeloTheme.muted
                         : QeloTheme.success
                }
                BodyText {
                    objectName: "stepTitle"
                    Layout.fillWidth: true
                    text: step.title
                    font.bold: step.stepState === Qelo.RunStepState.running
                    color: step.stepState === Qelo.RunStepState.waiting ? QeloTheme.muted : QeloTheme.text
                }
            }
        }
    }

    EngineeringLog {
        controller: page.controller
    }
}
