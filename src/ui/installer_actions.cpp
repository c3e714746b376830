#include "ui/installer_actions.h"

#include "core/detached_task.h"
#include "core/ssh_runner.h"
#include "core/text_rules.h"

#include <QLoggingCategory>
#include <QQuickItem>
#include <QTimer>

Q_LOGGING_CATEGORY(lcActions, "qelo.ui.actions")

namespace qelo {

namespace {

// A screen element that asked for an answer may have left the screen meanwhile (its page was
// replaced, and its deletion may still be pending): such an element gets no answer.
bool isOnScreen(const QPointer<QObject> &element)
{
    const auto *item = qobject_cast<const QQuickItem *>(element.data());
    return item && item->window() && item->isVisible();
}

} // namespace

InstallerActions::InstallerActions(QObject *parent) : QObject(parent) {}

void InstallerActions::setController(InstallerController *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged();
}

void InstallerActions::startScan()
{
    if (m_controller)
        startDetached(m_controller->startScan(), "Scan");
}

void InstallerActions::checkController()
{
    if (m_controller)
        startDetached(m_controller->checkController(false), "Controller check");
}

bool InstallerActions::isHostKeyChanged(const QVariant &error) const
{
    return error.isValid() && qelo::isHostKeyChanged(error.toString());
}

void InstallerActions::forgetHostKeyAndCheck()
{
    if (!m_controller)
        return;
    if (!m_controller->forgetHostKey())
        qCWarning(lcActions) << "The remembered host key could not be forgotten";
    startDetached(m_controller->checkController(false), "Controller check");
}

int InstallerActions::targetPort() const
{
    if (!m_controller)
        return 22;
    return parsePortText(m_controller->port()).value_or(22);
}

QVariantList InstallerActions::backupsOf(const QVariant &info) const
{
    QVariantList list;
    if (!info.canConvert<ControllerInfo>())
        return list;
    for (const BackupEntry &entry : info.value<ControllerInfo>().backups)
        list.append(QVariant::fromValue(entry));
    return list;
}

void InstallerActions::perform(int operation, const QVariant &backupName)
{
    // Pending: the controller has no operation runner yet.
    qCWarning(lcActions) << "Operations are not available in this build:"
                         << static_cast<InstallerOperation>(operation) << backupName;
}

void InstallerActions::saveReport(QObject *replyTo)
{
    // Pending: the controller cannot save a report yet, so every save answers "nothing saved",
    // after a turn of the event loop as a real save would.
    qCWarning(lcActions) << "Saving the report is not available in this build";
    QPointer<QObject> requester(replyTo);
    QTimer::singleShot(0, this, [requester] {
        if (isOnScreen(requester))
            QMetaObject::invokeMethod(requester, "_onReportSaved", Q_ARG(QVariant, QVariant()));
    });
}

void InstallerActions::openGateway()
{
    // Pending: the controller cannot open the gateway's page yet.
    qCWarning(lcActions) << "Opening the gateway's page is not available in this build";
}

} // namespace qelo
