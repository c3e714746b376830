import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QeloUi

// The login data for the chosen address, and the button that starts the read-only check.
ColumnLayout {
    id: page
    objectName: "credentialsPage"
    required property InstallerController controller
    required property InstallerActions actions

    // A new password field whenever this changes: no focus, selection or editing state
    // carries over between the field of the factory password and the one asking for the user's.
    readonly property string passwordIdentity: "pwd-" + controller.needsPassword
    onPasswordIdentityChanged: {
        passwordSlot.active = false
        passwordSlot.active = true
    }

    spacing: 18

    // Escape, as "Назад".
    function goBack() { controller.back(Qelo.InstallerPage.discovery) }

    SectionTitle {
        title: "Вход на контроллер " + page.controller.targetIp
        subtitle: page.controller.busy
                  ? "Пробуем зайти заводским паролем — обычно этого достаточно."
                  : page.controller.needsPassword
                    ? "Заводской пароль не подошёл — значит его меняли. Введи свой. Он используется для одного соединения и остаётся на этом компьютере: в облако он не отправляется."
                    : "Заводские данные Wiren Board — пользователь root и заводской пароль — уже подставлены. Пароль используется для одного соединения и остаётся на этом компьютере: в облако он не отправляется."
    }

    Panel {
        objectName: "credentialsPanel"

        RowLayout {
            id: loginRow
            Layout.fillWidth: true
            spacing: 10

            FloatingTextField {
                objectName: "usernameField"
                // Two thirds of the row beside the port's third: both fill, in the ratio of
                // their preferred widths.
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                label: "Пользователь"
                heldText: page.controller.username
                onTextEdited: page.controller.username = text
            }
            FloatingTextField {
                objectName: "portField"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: "SSH-порт"
                inputMethodHints: Qt.ImhDigitsOnly
                heldText: page.controller.port
                onTextEdited: page.controller.port = text
            }
        }

        Loader {
            id: passwordSlot
            objectName: "passwordSlot"
            Layout.fillWidth: true
            // The page's id inside the loaded component: Qt 6.4's qmllint cannot follow it there.
            // qmllint disable unqualified
            sourceComponent: FloatingTextField {
                id: passwordField
                objectName: "passwordField"
                readonly property string identity: page.passwordIdentity
                label: "Пароль контроллера"
                // A password typed in the wrong keyboard layout shows itself only in clear text.
                property bool revealed: false
                echoMode: revealed ? TextInput.Normal : TextInput.Password
                rightPadding: revealButton.visible ? 14 + revealButton.width + 6 : 14
                // Every read of the controller's password is a copy of it, which the controller
                // cannot wipe: the box reads it when it opens and when the controller puts one in
                // (the factory password, or none), never on the notifications of everything else.
                // Its own edits go into the controller's field as they are typed.
                // The field that asks for the user's own password is where the next keystroke goes.
                Component.onCompleted: {
                    takeFromController()
                    if (page.controller.needsPassword)
                        forceActiveFocus(Qt.OtherFocusReason)
                }
                Connections {
                    target: page.controller
                    function onPasswordReplaced() { passwordField.takeFromController() }
                }
                onTextEdited: {
                    if (length === 0)
                        holdsFactoryPassword = false
                    page.controller.password = text
                }
                // The factory password is never shown: while the box holds the one the controller
                // put there (not asking for the user's own), also with the user's typing added to
                // it, it stays masked and has no eye. Emptied, the box holds the user's own alone.
                property bool holdsFactoryPassword: false
                function takeFromController() {
                    fill(page.controller.password)
                    holdsFactoryPassword = !page.controller.needsPassword && length > 0
                    if (holdsFactoryPassword)
                        revealed = false
                }
                onAccepted: if (!page.controller.busy) page.actions.checkController()

                ClickableCard {
                    id: revealButton
                    objectName: "passwordRevealButton"
                    visible: !passwordField.holdsFactoryPassword
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 6
                    text: passwordField.revealed ? "Скрыть пароль" : "Показать пароль"
                    Accessible.role: Accessible.CheckBox
                    Accessible.checked: passwordField.revealed
                    onClicked: passwordField.revealed = !passwordField.revealed
                    contentItem: Icon {
                        name: passwordField.revealed ? "visibility_off" : "visibility"
                        color: revealButton.hovered || passwordField.revealed ? QeloTheme.text : QeloTheme.muted
                    }
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: text
                }
            }
            // qmllint enable unqualified
        }

        NoteText {
            objectName: "passwordHint"
            Layout.fillWidth: true
            Layout.topMargin: -6
            caption: true
            text: page.controller.needsPassword
                  ? "Заводской пароль не подошёл"
                  : "Подставлен заводской — менял, впиши свой"
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10

            OutlinedButton {
                objectName: "backButton"
                text: "Назад"
                onClicked: page.controller.back(Qelo.InstallerPage.discovery)
            }
            Item { Layout.fillWidth: true }
            FilledButton {
                objectName: "checkButton"
                text: page.controller.busy ? "Проверяем…" : "Проверить контроллер"
                enabled: !page.controller.busy
                onClicked: page.actions.checkController()
            }
        }
    }

    // A controller that looks up this PC's name with dead name servers lets us in only after half
    // a minute or more.
    NoteText {
        objectName: "slowToAnswerNote"
        Layout.fillWidth: true
        visible: page.controller.busy && page.controller.slowToAnswer
        color: QeloTheme.warning
        text: "Контроллер долго пускает нас — так бывает, когда он ищет в сети имя этого компьютера. Ждём до двух минут…"
    }

    NoteText {
        objectName: "readOnlyNote"
        Layout.fillWidth: true
        text: "Сначала только чтение: посмотрим, что за контроллер и что на нём стоит. Ничего не изменится, пока ты не выберешь действие."
    }

    // What the last check printed, so that "Открой инженерный лог" can be followed. A new log,
    // collapsed, each time a check has ended.
    Loader {
        objectName: "credentialsLogSlot"
        Layout.fillWidth: true
        active: page.controller.log !== "" && !page.controller.busy
        visible: active
        // qmllint disable unqualified
        sourceComponent: EngineeringLog {
            controller: page.controller
        }
        // qmllint enable unqualified
    }
}
