import QtQuick
import QeloUi

// Saves the last report; reads "Сохраняем…" and cannot be pressed while a save runs. The
// answer is shown as a transient message, unless the button left the screen meanwhile.
OutlinedButton {
    id: button
    objectName: "_SaveReportButton"
    required property InstallerActions actions
    property bool saving: false

    text: saving ? "Сохраняем…" : "Сохранить отчёт"
    enabled: !saving
    onClicked: {
        if (saving)
            return
        saving = true
        actions.saveReport(button)
    }

    // Called by the actions with the path written, or undefined when nothing was saved; never
    // called once the button is gone.
    function _onReportSaved(path) {
        saving = false
        actions.announce(path !== undefined && path !== null && path !== ""
                         ? "Отчёт сохранён: " + path
                         : "Не удалось сохранить отчёт.")
    }
}
