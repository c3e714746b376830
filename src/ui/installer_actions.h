#pragma once

#include "core/installer_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

#include <functional>

namespace qelo {

// What the screens call besides the controller's own invokable operations: it starts the
// controller's coroutine operations and hands each to QML as a task that answers through
// .then(result => …) when it ends (a screen that needs no answer just drops it), and offers the
// few checks that QML cannot make itself. It holds no installer state.
class InstallerActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qelo::InstallerController *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit InstallerActions(QObject *parent = nullptr);

    InstallerController *controller() const { return m_controller; }
    void setController(InstallerController *controller);

    Q_INVOKABLE QCoro::QmlTask startScan();
    // The check the credentials screen starts: never silent about a rejected password.
    Q_INVOKABLE QCoro::QmlTask checkController();
    // The user confirmed that the controller was reinstalled: trust its new key and look again.
    Q_INVOKABLE QCoro::QmlTask forgetHostKeyAndCheck();
    // The backups of a ControllerInfo value as a list QML can walk; empty for no facts.
    Q_INVOKABLE QVariantList backupsOf(const QVariant &info) const;
    // The line about the last operation a ControllerInfo value's record tells of; empty for none.
    Q_INVOKABLE QString lastRunSummary(const QVariant &info) const;
    // Port as the next check will read it, for the host key confirmation; 22 when unreadable.
    Q_INVOKABLE int targetPort() const;

    // Runs an operation to its result; backupName is a text or undefined.
    Q_INVOKABLE QCoro::QmlTask perform(qelo::InstallerOperation operation, const QVariant &backupName);
    // Answers with the path of the report written, or undefined when nothing was saved; never
    // in the turn of the event loop that asked, so that the asker shows that it waits.
    // Stops the operation the running screen follows (the person confirmed it).
    Q_INVOKABLE QCoro::QmlTask stopRun();
    Q_INVOKABLE QCoro::QmlTask saveReport();
    // The same for the last operation the controller's record tells of.
    Q_INVOKABLE QCoro::QmlTask saveLastRunReport();
    // Answers whether the gateway's local page could be opened.
    Q_INVOKABLE QCoro::QmlTask openGateway();
    // Whether a screen element is still shown: one that left the screen (its page was
    // replaced, and its deletion may still be pending) takes no late answer.
    Q_INVOKABLE bool isOnScreen(QObject *element) const;

    // The transient message at the bottom of the window.
    Q_INVOKABLE void announce(const QString &message) { emit messageRequested(message); }
    // The notice of a report written to `path`, with the way to its folder.
    Q_INVOKABLE void announceReport(const QString &path) { emit reportSaved(path); }

    // Puts the text on the system clipboard (the gateway's address when no browser opened it).
    Q_INVOKABLE void copyText(const QString &text) const;
    // Shows the folder that holds the file in the system's file manager; answers whether it could.
    Q_INVOKABLE bool openFolderOf(const QString &filePath) const;

    // What shows a folder; the system's handler of file URLs unless a test puts its own in.
    using FolderOpener = std::function<bool(const QUrl &)>;
    void setFolderOpener(FolderOpener opener) { m_folderOpener = std::move(opener); }

signals:
    void controllerChanged();
    void messageRequested(const QString &message);
    void reportSaved(const QString &path);

private:
    // The controller may go while these wait.
    static QCoro::Task<std::optional<QString>> _saveReportOf(QPointer<InstallerController> controller, bool ofLastRun);
    static QCoro::Task<bool> _openGatewayOf(QPointer<InstallerController> controller);

    QPointer<InstallerController> m_controller;
    FolderOpener m_folderOpener;
};

} // namespace qelo
