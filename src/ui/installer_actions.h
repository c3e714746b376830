#pragma once

#include "core/installer_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace qelo {

// What the screens call besides the controller's own invokable operations: it starts the
// controller's coroutine operations so that QML can fire them and forget them, and offers the
// few checks on texts that QML cannot make itself. It holds no installer state.
class InstallerActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qelo::InstallerController *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit InstallerActions(QObject *parent = nullptr);

    InstallerController *controller() const { return m_controller; }
    void setController(InstallerController *controller);

    Q_INVOKABLE void startScan();
    // The check the credentials screen starts: never silent about a rejected password.
    Q_INVOKABLE void checkController();
    // Whether the banner's message is about a host key that changed since the last visit.
    Q_INVOKABLE bool isHostKeyChanged(const QVariant &error) const;
    // The user confirmed that the controller was reinstalled: trust its new key and look again.
    Q_INVOKABLE void forgetHostKeyAndCheck();
    // The backups of a ControllerInfo value as a list QML can walk; empty for no facts.
    Q_INVOKABLE QVariantList backupsOf(const QVariant &info) const;
    // Port as the next check will read it, for the host key confirmation; 22 when unreadable.
    Q_INVOKABLE int targetPort() const;

    // Runs an operation (an InstallerOperation value); backupName is a text or undefined.
    Q_INVOKABLE void perform(int operation, const QVariant &backupName);
    // Answers by calling replyTo's _onReportSaved(path or undefined), only while it lives.
    Q_INVOKABLE void saveReport(QObject *replyTo);
    Q_INVOKABLE void openGateway();

    // The transient message at the bottom of the window.
    Q_INVOKABLE void announce(const QString &message) { emit messageRequested(message); }

signals:
    void controllerChanged();
    void messageRequested(const QString &message);

private:
    // The requester may leave the screen and the controller may go while these wait.
    static QCoro::Task<> _saveReportFor(QPointer<InstallerController> controller, QPointer<QObject> requester);
    static QCoro::Task<> _openGatewayOf(QPointer<InstallerController> controller);

    QPointer<InstallerController> m_controller;
};

} // namespace qelo
