#include "ui/installer_actions.h"

#include "core/errors.h"
#include "core/ssh_runner.h"
#include "core/user_texts.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <type_traits>

Q_LOGGING_CATEGORY(lcActions, "qelo.ui.actions", QtWarningMsg)

namespace qelo {

namespace {

QVariant variantOf(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariant variantOf(bool value)
{
    return value;
}

// QML may never ask for the answer, and QCoro drops what a task that nobody awaits raises
// without a word: whatever one raises is logged here, and the answer is then undefined.
template<typename T>
QCoro::Task<QVariant> answerOf(QCoro::Task<T> task, const char *what)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            const T value = co_await std::move(task);
            co_return variantOf(value);
        }
    } catch (const std::exception &e) {
        qCWarning(lcActions) << what << "ended with an error:" << errorText(e);
    } catch (...) {
        qCWarning(lcActions) << what << "ended with an unknown error";
    }
    co_return QVariant();
}

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

InstallerActions::InstallerActions(QObject *parent)
    : QObject(parent)
    , m_folderOpener([](const QUrl &folder) { return QDesktopServices::openUrl(folder); })
{
}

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

QCoro::QmlTask InstallerActions::startScan()
{
    return answerOf(m_controller ? m_controller->startScan() : nothing(), "Scan");
}

QCoro::QmlTask InstallerActions::checkController()
{
    return answerOf(m_controller ? m_controller->checkController(false) : nothing(), "Controller check");
}

QCoro::QmlTask InstallerActions::forgetHostKeyAndCheck()
{
    if (!m_controller)
        return answerOf(nothing(), "Controller check");
    if (!m_controller->forgetHostKey())
        qCWarning(lcActions) << "The remembered host key could not be forgotten";
    return answerOf(m_controller->checkController(false), "Controller check");
}

int InstallerActions::targetPort() const
{
    return m_controller ? m_controller->targetPort() : InstallerSettings().sshPort;
}

QString InstallerActions::lastRunSummary(const QVariant &info) const
{
    return info.canConvert<ControllerInfo>() ? qelo::lastRunSummary(info.value<ControllerInfo>().lastRun) : QString();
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

QCoro::QmlTask InstallerActions::perform(InstallerOperation operation, const QVariant &backupName)
{
    if (!m_controller)
        return answerOf(nothing(), "Operation");
    std::optional<QString> name;
    if (backupName.isValid() && !backupName.isNull())
        name = backupName.toString();
    return answerOf(m_controller->perform(operation, name), "Operation");
}

QCoro::QmlTask InstallerActions::stopRun()
{
    if (!m_controller)
        return answerOf(nothing(), "Stopping the run");
    return answerOf(m_controller->stopRun(), "Stopping the run");
}

QCoro::QmlTask InstallerActions::saveReport()
{
    return answerOf(_saveReportOf(m_controller, false), "Saving the report");
}

QCoro::QmlTask InstallerActions::saveLastRunReport()
{
    return answerOf(_saveReportOf(m_controller, true), "Saving the report of the last run");
}

QCoro::Task<std::optional<QString>> InstallerActions::_saveReportOf(QPointer<InstallerController> controller,
                                                                    bool ofLastRun)
{
    std::optional<QString> path;
    if (controller) {
        auto save = ofLastRun ? controller->saveLastRunReport() : controller->saveReport();
        path = co_await std::move(save);
    }
    // Always after a turn of the event loop, even when the save ended at once: the button shows
    // that it is saving before it shows the answer.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return path;
}

QCoro::QmlTask InstallerActions::openGateway()
{
    return answerOf(_openGatewayOf(m_controller), "Opening the gateway's page");
}

QCoro::Task<bool> InstallerActions::_openGatewayOf(QPointer<InstallerController> controller)
{
    if (!controller)
        co_return false;
    auto open = controller->openGateway();
    const bool opened = co_await std::move(open);
    // The button does not look at the answer; the log category keeps it for the engineer.
    qCInfo(lcActions) << "Gateway page opened:" << opened;
    co_return opened;
}

void InstallerActions::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool InstallerActions::openFolderOf(const QString &filePath) const
{
    if (filePath.isEmpty() || !m_folderOpener)
        return false;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(filePath).absolutePath());
    const bool opened = m_folderOpener(folder);
    qCInfo(lcActions) << "Report folder opened:" << opened;
    return opened;
}

bool InstallerActions::isOnScreen(QObject *element) const
{
    const auto *item = qobject_cast<const QQuickItem *>(element);
    return item && item->window() && item->isVisible();
}

} // namespace qelo
