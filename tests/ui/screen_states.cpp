// Opens the real application window in one sample state, for screenshots: a program for the
// screenshot script only, never built into the application. The state is the only argument.

#include "sample_states.h"
#include "ui/qelo_installer_app.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>

using namespace qelo;
using namespace qelo::test;

namespace {

using Setup = std::function<void(InstallerController &, InstallerControllerSeam &)>;

QQuickItem *findItem(QObject *root, const QString &name)
{
    QList<QObject *> queue{root};
    while (!queue.isEmpty()) {
        QObject *o = queue.takeFirst();
        auto *item = qobject_cast<QQuickItem *>(o);
        if (o->objectName() == name && item && item->isVisible())
            return item;
        queue.append(o->children());
        if (item)
            for (QQuickItem *child : item->childItems())
                queue.append(child);
    }
    return nullptr;
}

void toPage(InstallerControllerSeam &seam, InstallerPage page) { seam.setPage(page); }

const std::map<QString, Setup> &states()
{
    static const std::map<QString, Setup> all = {
        {QStringLiteral("discovery"), [](InstallerController &, InstallerControllerSeam &) {}},
        {QStringLiteral("discovery-scanning"),
         [](InstallerController &c, InstallerControllerSeam &s) {
             s.setScan(true, false, 96, 254);
             c.candidates()->append({QStringLiteral("192.168.0.17"), false});
             c.candidates()->append({QStringLiteral("192.168.0.220"), true});
         }},
        {QStringLiteral("discovery-empty"),
         [](InstallerController &c, InstallerControllerSeam &s) {
             s.setScan(false, true, 254, 254);
             c.setManualAddress(QStringLiteral("192.168.0"));
             s.setError(QStringLiteral("Введи адрес контроллера в виде 192.168.0.220."));
         }},
        {QStringLiteral("credentials-busy"),
         [](InstallerController &c, InstallerControllerSeam &s) {
             c.setManualAddress(QStringLiteral("192.168.0.220"));
             s.setBusy(true);
             toPage(s, InstallerPage::credentials);
         }},
        {QStringLiteral("credentials-password"),
         [](InstallerController &c, InstallerControllerSeam &s) {
             c.setManualAddress(QStringLiteral("192.168.0.220"));
             s.setNeedsPassword(true);
             c.setPassword(QString());
             s.setError(friendlySshError(QStringLiteral("Authentication failed: password denied")));
             toPage(s, InstallerPage::credentials);
         }},
        {QStringLiteral("credentials-host-key"),
         [](InstallerController &c, InstallerControllerSeam &s) {
             c.setManualAddress(QStringLiteral("192.168.0.220"));
             s.setError(samples::hostKeyChangedError(QStringLiteral("192.168.0.220"), 22));
             toPage(s, InstallerPage::credentials);
         }},
        {QStringLiteral("controller"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             s.setCloud(QStringLiteral("1.9.0"), QStringLiteral("8d41c0e2aa90"));
             toPage(s, InstallerPage::controller);
         }},
        {QStringLiteral("controller-fresh"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::freshInfo());
             toPage(s, InstallerPage::controller);
         }},
        {QStringLiteral("restore-dialog"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             s.setCloud(QStringLiteral("1.8.2"), QStringLiteral("3f9c2a7d41e0"));
             toPage(s, InstallerPage::controller);
         }},
        {QStringLiteral("remove-dialog"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             toPage(s, InstallerPage::controller);
         }},
        {QStringLiteral("running"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             s.setSteps(samples::steps({RunStepState::done, RunStepState::done, RunStepState::done,
                                        RunStepState::running, RunStepState::waiting}));
             s.setLog(samples::sampleLog(40));
             toPage(s, InstallerPage::running);
         }},
        {QStringLiteral("complete-success"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             s.setSteps(samples::steps({RunStepState::done, RunStepState::done, RunStepState::done,
                                        RunStepState::done, RunStepState::done}));
             s.setLog(samples::sampleLog(12));
             s.setResult(OperationResult{true, QStringLiteral("Gateway обновлён"),
                                         QStringLiteral("Новая версия работает и видит оборудование. Конфигурация дома на месте."),
                                         QStringLiteral("QELO Installer")});
             toPage(s, InstallerPage::complete);
         }},
        {QStringLiteral("complete-failure"),
         [](InstallerController &, InstallerControllerSeam &s) {
             s.setInfo(samples::healthyInfo());
             s.setSteps(samples::steps({RunStepState::done, RunStepState::failed, RunStepState::waiting,
                                        RunStepState::waiting, RunStepState::waiting}));
             s.setLog(samples::sampleLog());
             s.setResult(OperationResult{false, QStringLiteral("Не получилось"),
                                         QStringLiteral("Не удалось подключиться: Bad state: Официальный установщик недоступен (код 503)."),
                                         QStringLiteral("QELO Installer")});
             toPage(s, InstallerPage::complete);
         }},
    };
    return all;
}

// What happens after the window shows the state: a click that opens a dialog or a log.
void afterShown(const QString &state, QQuickWindow *window)
{
    auto clickItem = [](QQuickItem *item) {
        if (item)
            QMetaObject::invokeMethod(item, "clicked");
    };
    if (state == QLatin1String("restore-dialog")) {
        clickItem(findItem(window->contentItem(), QStringLiteral("action_restore")));
        QTimer::singleShot(300, window, [window, clickItem] {
            clickItem(findItem(window->contentItem(), QStringLiteral("backupRow1")));
        });
    } else if (state == QLatin1String("remove-dialog")) {
        clickItem(findItem(window->contentItem(), QStringLiteral("action_remove")));
    } else if (state == QLatin1String("running") || state == QLatin1String("complete-failure")) {
        clickItem(findItem(window->contentItem(), QStringLiteral("logHeader")));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto it = states().find(state);
    if (it == states().end()) {
        std::fprintf(stderr, "usage: qelo-screen-states STATE [WIDTH HEIGHT]\nstates:");
        for (const auto &entry : states())
            std::fprintf(stderr, " %s", qPrintable(entry.first));
        std::fprintf(stderr, "\n");
        return 2;
    }

    QeloInstallerApp root;
    if (!root.start())
        return 1;
    QQuickWindow *window = root.window();
    InstallerController *controller = root.controller();
    // A scan started by hand in this window sees one loopback address, never the real networks.
    controller->scanner()->setInterfaceLister([] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.79.1.1"))}; });
    if (argc > 3) {
        window->setWidth(QString::fromLocal8Bit(argv[2]).toInt());
        window->setHeight(QString::fromLocal8Bit(argv[3]).toInt());
    }

    // The pointer rests outside the window, so that no hover shading shows in a screenshot.
    QCursor::setPos(window->screen(), QPoint(window->width() + 50, 5));

    InstallerControllerSeam seam(*controller);
    it->second(*controller, seam);
    seam.notify();
    QTimer::singleShot(400, window, [state, window] { afterShown(state, window); });
    return app.exec();
}
