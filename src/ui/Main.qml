import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QeloUi

// The application's one window (QeloInstallerApp): the theme applied to the toolkit, and the
// screen host (the item `home` below).
ApplicationWindow {
    id: window
    objectName: "qeloInstallerApp"

    // The application's one controller, made in C++ with its settings and handed over when the
    // window is created.
    required property InstallerController installer
    title: "QELO Installer"
    width: 960
    height: 780
    minimumWidth: 400
    minimumHeight: 420
    visible: true
    color: QeloTheme.background
    font.pixelSize: QeloTheme.bodySize

    // An operation runs on the controller by itself: closing the window only stops following
    // it. Closing asks first, so that the user knows where its result will show.
    property bool _closeAnyway: false
    onClosing: (close) => {
        if (_closeAnyway || window.installer.page !== Qelo.InstallerPage.running)
            return
        close.accepted = false
        closeGuard.open()
    }

    palette {
        window: QeloTheme.background
        windowText: QeloTheme.text
        text: QeloTheme.text
        base: QeloTheme.surface
        alternateBase: QeloTheme.surface
        button: QeloTheme.surface
        buttonText: QeloTheme.text
        brightText: QeloTheme.text
        highlight: QeloTheme.success
        highlightedText: QeloTheme.textOnSuccess
        placeholderText: QeloTheme.muted
        toolTipBase: QeloTheme.surface
        toolTipText: QeloTheme.text
        link: QeloTheme.success
        mid: QeloTheme.hairline
        dark: QeloTheme.background
        light: QeloTheme.surface
    }

    // The screen host: draws, from the controller's state alone, the header, the error banner while
    // there is an error, and the screen of the current page; it owns the actions and the screens.
    // Header, banner and screen form one column at most 880 pixels wide that scrolls as one piece.
    Item {
        id: home
        objectName: "installerHome"
        anchors.fill: parent

        InstallerActions {
            id: installerActions
            objectName: "installerActions"
            controller: window.installer
            onMessageRequested: (message) => toast.show(message)
            onReportSaved: (path) => toast.showReport(path)
        }

        // Escape goes back where the screen has a way back (its goBack); a dialog in front
        // blocks it and answers Escape itself.
        Shortcut {
            objectName: "backShortcut"
            sequence: "Esc"
            enabled: home._wayBack() !== null
            onActivated: home._wayBack().call(pageLoader.item)
        }

        Flickable {
            id: scroller
            objectName: "homeScroller"
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, box.height)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QeloScrollBar { objectName: "homeScrollBar" }

            Item {
                id: box
                objectName: "homeColumn"
                width: Math.min(QeloTheme.columnWidth, scroller.width)
                height: column.implicitHeight + 2 * column.y
                x: (scroller.width - width) / 2
                y: Math.max(0, (scroller.height - height) / 2)

                ColumnLayout {
                    id: column
                    x: 20
                    // A short window (600 pixels) keeps the gaps small, so that more of a
                    // screen, the controller's first action above all, fits without scrolling.
                    y: window.height < 700 ? 12 : 24
                    width: box.width - 2 * x
                    spacing: window.height < 700 ? 12 : 18

                    // _Header: the logo tile with the product's first letter, the name and the tagline.
                    RowLayout {
                        objectName: "_Header"
                        spacing: 14

                        Rectangle {
                            objectName: "logoTile"
                            implicitWidth: 46
                            implicitHeight: 46
                            radius: 12
                            color: QeloTheme.success

                            Text {
                                objectName: "logoLetter"
                                anchors.centerIn: parent
                                text: "Q"
                                color: QeloTheme.textOnSuccess
                                font.pixelSize: 24
                                font.bold: true
                            }
                        }

                        ColumnLayout {
                            spacing: 2
                            HeadingText {
                                objectName: "headerTitle"
                                text: "QELO Installer"
                                font.pixelSize: 18
                            }
                            NoteText {
                                objectName: "headerTagline"
                                caption: true
                                text: "Подключение Wiren Board"
                            }
                        }
                    }

                    // _ErrorBanner: the controller's error, tinted and bordered in the error
                    // colour, wrapping onto as many lines as it needs across the full column.
                    Rectangle {
                        id: banner
                        objectName: "_ErrorBanner"
                        visible: window.installer.error !== undefined
                        Layout.fillWidth: true
                        implicitHeight: bannerRow.implicitHeight + 28
                        radius: QeloTheme.radius
                        color: QeloTheme.errorTint
                        border.width: QeloTheme.border
                        border.color: QeloTheme.error

                        RowLayout {
                            id: bannerRow
                            x: 16
                            y: 14
                            width: banner.width - 32
                            spacing: 12

                            Icon {
                                objectName: "errorBannerIcon"
                                name: "error_outline"
                                color: QeloTheme.error
                                Layout.alignment: Qt.AlignTop
                            }
                            BodyText {
                                objectName: "errorBannerText"
                                text: window.installer.error !== undefined ? window.installer.error : ""
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                            }
                        }
                    }

                    // A controller that presents another host key than the remembered one:
                    // the way to trust the new key, after a warning.
                    OutlinedButton {
                        objectName: "hostKeyButton"
                        text: "Доверять новому ключу контроллера…"
                        visible: window.installer.errorKind === QeloErrors.ErrorKind.hostKeyChanged
                        onClicked: hostKeyDialog.open()
                    }

                    Loader {
                        id: pageLoader
                        objectName: "pageLoader"
                        Layout.fillWidth: true
                        sourceComponent: {
                            switch (window.installer.page) {
                            case Qelo.InstallerPage.discovery: return discoveryPage
                            case Qelo.InstallerPage.credentials: return credentialsPage
                            case Qelo.InstallerPage.controller: return controllerPage
                            case Qelo.InstallerPage.running: return runningPage
                            case Qelo.InstallerPage.complete: return completePage
                            }
                            return null
                        }
                        // The controller screen needs facts, the completion screen a result.
                        active: (window.installer.page !== Qelo.InstallerPage.controller || window.installer.info !== undefined)
                                && (window.installer.page !== Qelo.InstallerPage.complete || window.installer.result !== undefined)
                    }
                }
            }
        }

        // Each screen gets the window's controller and actions from outside its own component, and
        // Qt 6.4's qmllint cannot follow the document's ids into an inline component: the check is
        // off for these five lines only.
        // qmllint disable unqualified
        Component { id: discoveryPage; DiscoveryPage { controller: window.installer; actions: installerActions } }
        Component { id: credentialsPage; CredentialsPage { controller: window.installer; actions: installerActions } }
        Component { id: controllerPage; ControllerPage { controller: window.installer; actions: installerActions } }
        Component { id: runningPage; RunningPage { controller: window.installer; actions: installerActions } }
        Component { id: completePage; CompletePage { controller: window.installer; actions: installerActions } }
        // qmllint enable unqualified

        ConfirmDialog {
            id: hostKeyDialog
            objectName: "hostKeyDialog"
            title: "Ключ контроллера изменился"
            // Trusting a changed key is the risky answer: Enter must not give it.
            safeDefault: true
            confirmColor: QeloTheme.warning
            onAccepted: installerActions.forgetHostKeyAndCheck()

            BodyText {
                objectName: "hostKeyExplanation"
                Layout.fillWidth: true
                text: "Контроллер " + window.installer.targetIp + ", порт " + installerActions.targetPort()
                      + ", предъявил не тот SSH-ключ, который мы запомнили при прошлом входе. "
                      + "Ключ меняется после переустановки системы на контроллере — тогда это нормально.\n\n"
                      + "Если контроллер не переустанавливали, неожиданная смена ключа может значить, "
                      + "что вместо него отвечает другое устройство. Продолжай, только если уверен, "
                      + "что это твой контроллер: старый ключ забудется, и проверка начнётся заново."
            }
        }

        ConfirmDialog {
            id: closeGuard
            objectName: "closeGuardDialog"
            title: "Операция ещё идёт"
            safeDefault: true
            cancelText: "Остаться"
            confirmText: "Закрыть окно"
            onAccepted: {
                window._closeAnyway = true
                window.close()
            }

            BodyText {
                objectName: "closeGuardExplanation"
                Layout.fillWidth: true
                text: "Контроллер " + window.installer.targetIp + " выполняет операцию. Если закрыть окно, "
                      + "он доведёт её до конца сам — связь с этим компьютером ему для этого не нужна.\n\n"
                      + "Её результат будет виден при следующей проверке контроллера: выбери его в списке снова."
            }
        }

        // The operation ended while the question stood: nothing is left to cut short.
        Connections {
            target: window.installer
            function onChanged() {
                if (closeGuard.visible && window.installer.page !== Qelo.InstallerPage.running)
                    closeGuard.close()
            }
        }

        // Keyboard users move focus with Tab: keep the focused control in view.
        Connections {
            target: window
            function onActiveFocusItemChanged() { home._reveal(window.activeFocusItem) }
        }

        // The current screen's goBack, or null for a screen without a way back.
        function _wayBack() {
            const page = pageLoader.item
            // Screens are told apart by what they have: qmllint knows the loaded item as a QObject.
            // qmllint disable
            const goBack = page ? page["goBack"] : undefined
            // qmllint enable
            return typeof goBack === "function" ? goBack : null
        }

        function _reveal(item) {
            for (let p = item; p; p = p.parent) {
                if (p === scroller.contentItem) {
                    const top = item.mapToItem(scroller.contentItem, 0, 0).y
                    const bottom = top + item.height
                    const margin = 16
                    if (top - margin < scroller.contentY)
                        scroller.contentY = Math.max(0, top - margin)
                    else if (bottom + margin > scroller.contentY + scroller.height)
                        scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom + margin - scroller.height)
                    return
                }
            }
        }

        // The transient message: a short text at the bottom of the window that goes away by itself.
        // For a saved report it also holds the file's path, cut in the middle so that its start
        // and its name stay readable (the whole path on hover and in the accessible name), and
        // the way to the folder; it then stays longer, and while the pointer rests on it.
        Rectangle {
            id: toast
            objectName: "transientMessage"
            property string reportPath: ""

            function show(message) {
                shownOn = window.installer.page
                reportPath = ""
                toastText.text = message
                visible = true
                hideTimer.interval = window.installer.screenPace.noticeMs
                hideTimer.restart()
            }
            function showReport(path) {
                shownOn = window.installer.page
                reportPath = path
                toastText.text = "Отчёт сохранён: " + path
                visible = true
                hideTimer.interval = window.installer.screenPace.reportNoticeMs
                hideTimer.restart()
            }

            visible: false
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            // Measured apart from the shown text, whose own width follows the toast's: a text
            // that wraps to its box cannot also size that box.
            width: reportPath !== "" ? Math.min(parent.width - 32, toastMeasure.advanceWidth + openFolderButton.implicitWidth + 52)
                                     : Math.min(parent.width - 32, toastMeasure.advanceWidth + 40)
            height: toastRow.implicitHeight + 28
            radius: 8
            color: QeloTheme.surface
            border.width: QeloTheme.border
            border.color: QeloTheme.hairline

            HoverHandler { id: toastHover }

            TextMetrics {
                id: toastMeasure
                font: toastText.font
                text: toastText.text
            }

            // A notice belongs to the screen it was given on (a report's folder that did not
            // open says nothing on the list of controllers).
            property int shownOn: -1
            Connections {
                target: window.installer
                function onChanged() {
                    if (toast.visible && window.installer.page !== toast.shownOn)
                        toast.visible = false
                }
            }

            RowLayout {
                id: toastRow
                x: 20
                width: toast.width - (toast.reportPath !== "" ? 32 : 40)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                Text {
                    id: toastText
                    objectName: "transientMessageText"
                    Layout.fillWidth: true
                    color: QeloTheme.text
                    font.pixelSize: QeloTheme.bodySize
                    // A path is one line, cut in its middle; other messages wrap.
                    wrapMode: toast.reportPath !== "" ? Text.NoWrap : Text.Wrap
                    elide: toast.reportPath !== "" ? Text.ElideMiddle : Text.ElideNone
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                    ToolTip.visible: toastHover.hovered && truncated
                    ToolTip.text: toast.reportPath
                }
                OutlinedButton {
                    id: openFolderButton
                    objectName: "openReportFolderButton"
                    visible: toast.reportPath !== ""
                    text: "Открыть папку"
                    onClicked: {
                        if (!installerActions.openFolderOf(toast.reportPath))
                            toast.show("Не удалось открыть папку. Отчёт лежит здесь: " + toast.reportPath)
                    }
                }
            }

            Timer {
                id: hideTimer
                interval: window.installer.screenPace.noticeMs
                onTriggered: {
                    if (toastHover.hovered || openFolderButton.activeFocus)
                        restart()
                    else
                        toast.visible = false
                }
            }
        }
    }
}
