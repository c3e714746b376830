import QtQuick
import QtQuick.Layouts
import QeloUi

// The running operation's progress rows and its engineering log. No buttons while it runs as it
// should: an operation is not cancelled or left half-way from here. Past the run's limit (a
// script that hangs holds the controller) the person may stop waiting for it, or stop it, after
// a confirmation that says what stopping a half-done installer means.
ColumnLayout {
    id: page
    objectName: "runningPage"
    required property InstallerController controller
    required property InstallerActions actions

    // Which operation (the title) on which controller (this line): a person who comes back to the
    // window after a while must not have to guess.
    readonly property var operation: controller.runningOperation
    readonly property string subject: {
        const parts = []
        const info = controller.info
        if (info !== undefined && info.hostname.length > 0 && info.hostname !== controller.targetIp)
            parts.push(info.hostname)
        if (controller.targetIp.length > 0)
            parts.push(controller.targetIp)
        return parts.join(" · ")
    }

    // When the operation began (a run found going had run a while before this screen followed
    // it), and the clock that says that time passes even when a step prints nothing for minutes.
    // Taken once: the controller's notifications must not move it.
    property double startedAt: Date.now()
    Component.onCompleted: {
        now = Date.now()
        startedAt = now - 1000 * controller.runAgeAtStart
    }
    property double now: Date.now()
    readonly property int elapsedSeconds: Math.max(0, Math.floor((now - startedAt) / 1000))
    Timer {
        interval: page.controller.screenPace.elapsedTickMs
        repeat: true
        running: page.visible
        onTriggered: page.now = Date.now()
    }
    function _clock(seconds) {
        const minutes = Math.floor(seconds / 60)
        const rest = seconds % 60
        const hours = Math.floor(minutes / 60)
        const two = (n) => (n < 10 ? "0" : "") + n
        return hours > 0 ? hours + ":" + two(minutes % 60) + ":" + two(rest) : minutes + ":" + two(rest)
    }

    spacing: 18

    // The title names what runs; the line below it, where.
    SectionTitle {
        title: page.operation === undefined ? "Готовим контроллер"
               : page.controller.reinstalling && Operations.of(page.operation).againRunningTitle.length > 0
                 ? Operations.of(page.operation).againRunningTitle
                 : Operations.of(page.operation).runningTitle
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: -8
        spacing: 12

        NoteText {
            objectName: "runningSubject"
            Layout.fillWidth: true
            text: page.subject
        }
        NoteText {
            objectName: "operationElapsed"
            Layout.alignment: Qt.AlignTop
            wrapMode: Text.NoWrap
            text: "Идёт " + page._clock(page.elapsedSeconds)
        }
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

    // Past the run's limit: the person chooses.
    Rectangle {
        id: overdueNote
        objectName: "overdueNote"
        visible: page.controller.runOverdue
        Layout.fillWidth: true
        implicitHeight: overdueColumn.implicitHeight + 24
        radius: QeloTheme.radius
        color: QeloTheme.warningTint
        border.width: QeloTheme.border
        border.color: QeloTheme.warning

        ColumnLayout {
            id: overdueColumn
            x: 14
            y: 12
            width: overdueNote.width - 28
            spacing: 12

            BodyText {
                objectName: "overdueText"
                Layout.fillWidth: true
                text: page.controller.stoppingRun
                      ? "Останавливаем операцию на контроллере…"
                      : "Операция идёт дольше обычного: возможно, установщик на контроллере завис. Можно ждать "
                        + "дальше, перестать следить за ней (она закончится на контроллере сама) или остановить её."
            }
            RowLayout {
                visible: !page.controller.stoppingRun
                spacing: 12

                OutlinedButton {
                    objectName: "stopWaitingButton"
                    text: "Не ждать"
                    onClicked: page.controller.stopWaiting()
                }
                OutlinedButton {
                    objectName: "stopRunButton"
                    text: "Остановить операцию"
                    labelColor: QeloTheme.error
                    onClicked: stopDialog.open()
                }
            }
        }
    }

    ConfirmDialog {
        id: stopDialog
        objectName: "stopRunDialog"
        title: "Остановить операцию?"
        // Stopping an installer half-way is the risky answer: Enter must not give it.
        safeDefault: true
        confirmText: "Остановить"
        cancelText: "Ждать дальше"
        confirmColor: QeloTheme.error
        onAccepted: page.actions.stopRun()

        BodyText {
            objectName: "stopRunExplanation"
            Layout.fillWidth: true
            text: "Установщик будет остановлен посреди работы, и Gateway может остаться установленным или "
                  + "обновлённым наполовину. После остановки приложение проверит контроллер и покажет, что на "
                  + "нём сейчас; если Gateway перестанет работать, верни его из резервной копии."
        }
    }

    Panel {
        objectName: "stepsPanel"
        spacing: 10

        Repeater {
            model: page.controller.steps
            // Laid out by hand: a title that wraps decides the row's height at the width the row
            // has now. A RowLayout kept the height its title had at the narrow width it was first
            // given, so rows found done at once (a run found going) drew their icons rows below.
            delegate: Item {
                id: step
                required property string title
                required property int index
                required property var model
                // The role is called state, which an Item already has.
                readonly property int stepState: model.state

                objectName: "step" + index
                Layout.fillWidth: true
                implicitHeight: Math.max(stepIcon.height, stepTitle.implicitHeight)

                Icon {
                    id: stepIcon
                    objectName: "stepIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: step.stepState === Qelo.RunStepState.done ? "check"
                        : step.stepState === Qelo.RunStepState.failed ? "close"
                        : step.stepState === Qelo.RunStepState.running ? "circle"
                        : "radio_button_unchecked"
                    color: step.stepState === Qelo.RunStepState.failed ? QeloTheme.error
                         : step.stepState === Qelo.RunStepState.waiting ? QeloTheme.muted
                         : QeloTheme.success
                }
                BodyText {
                    id: stepTitle
                    objectName: "stepTitle"
                    x: stepIcon.width + 12
                    width: step.width - x - (activity.visible ? activity.width + 12 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: step.title
                    font.bold: step.stepState === Qelo.RunStepState.running
                    color: step.stepState === Qelo.RunStepState.waiting ? QeloTheme.muted : QeloTheme.text
                }
                // The sign of life on the row that works: it turns for as long as the step runs.
                Icon {
                    id: activity
                    objectName: "stepActivity"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property bool spinning: spin.running
                    visible: step.stepState === Qelo.RunStepState.running
                    name: "autorenew"
                    size: 20
                    color: QeloTheme.success
                    Accessible.ignored: false
                    Accessible.role: Accessible.Animation
                    Accessible.name: "Идёт работа"

                    RotationAnimator on rotation {
                        id: spin
                        // The page's id inside the delegate: Qt 6.4's qmllint cannot follow it there.
                        // qmllint disable unqualified
                        running: activity.visible && page.visible
                        // qmllint enable unqualified
                        from: 0
                        to: 360
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
        }
    }

    EngineeringLog {
        controller: page.controller
    }
}
