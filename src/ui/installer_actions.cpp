#include "ui/installer_actions.h"

#include "core/detached_task.h"
#include "core/ssh_runner.h"
#include "core/text_rules.h"

#include <QDesktopServices>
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
    // The gateway's page opens in the user's browser; a test may put its own opener in later.
    if (m_controller)
        m_controller->setUrlOpener([](const QUrl &address) { return QDesktopServices::openUrl(address); });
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
    if (!m_controller)
        return;
    std::optional<QString> name;
    if (backupName.isValid() && !backupName.isNull())
        name = backupName.toString();
    startDetached(m_controller->perform(static_cast<InstallerOperation>(operation), name), "Operation");
}

void InstallerActions::saveReport(QObject *replyTo)
{
    if (!m_controller)
        return;
    startDetached(_saveReportFor(m_controller, replyTo), "Saving the report");
}

QCoro::Task<> InstallerActions::_saveReportFor(QPointer<InstallerController> controller, QPointer<QObject> requester)
{
    auto save = controller->saveReport();
    const std::optional<QString> path = co_await std::move(save);
    // Always after a turn of the event loop, even when the save ended at once: the button shows
    // that it is saving before it shows the answer.
    QTimer::singleShot(0, requester, [requester, path] {
        if (isOnScreen(requester))
            QMetaObject::invokeMethod(requester, "_onReportSaved", Q_ARG(QVariant, path ? QVariant(*path) : QVariant()));
    });
}

void InstallerActions::openGateway()
{
    if (m_controller)
        startDetached(_openGatewayOf(m_controller), "Opening the gateway's page");
}

QCoro::Task<> InstallerActions::_openGatewayOf(QPointer<InstallerController> controller)
{
    // The button does not look at the answer; the log category keeps it for the engineer.
    auto open = controller->openGateway();
    const bool opened = co_await std::move(open);
    qCInfo(lcActions) << "Gateway page opened:" << opened;
}

} // namespace qelo
