import QtQuick
import QeloUi

// Saves the last report; reads "Сохраняем…" and cannot be pressed while a save runs. The
// answer is shown as a transient message, unless the button left the screen meanwhile.
OutlinedButton {
    id: button
    objectName: "_SaveReportButton"
    required property InstallerActions actions
    // The report of the last operation the controller's record tells of, instead of this
    // window's last result.
    property bool ofLastRun: false
    property bool saving: false

    text: saving ? "Сохраняем…" : "Сохранить отчёт"
    enabled: !saving
    onClicked: {
        if (saving)
            return
        saving = true
        // The button may leave the screen while the report is written: then nothing is told.
        const asker = button
        const say = actions
        const task = ofLastRun ? actions.saveLastRunReport() : actions.saveReport()
        task.then(path => {
            if (!say.isOnScreen(asker))
                return
            asker.saving = false
            if (path !== undefined && path !== null && path !== "")
                say.announceReport(path)
            else
                say.announce("Не удалось сохранить отчёт.")
        })
    }
}
