// Streams 20 MiB of controller output in 4 KiB pieces through the installer controller, each
// piece taken in as a running operation takes it (log, markers, screens), with the running
// screen shown and its log expanded (offscreen), and the same stream again with no window as the
// reference. Prints the median wall time ratio of several rounds and the longest stall of the
// event loop during the windowed runs.

#include "core/installer_controller.h"
#include "core/installer_controller_seam.h"
#include "median.h"
#include "ui/qelo_installer_app.h"

#include "support/event_loop.h"
#include "support/object_tree.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using namespace qelo;

// 20 MiB unless LOG_VIEW_MIB says otherwise (smaller runs help when looking for a cost).
const qsizetype kTotal = qEnvironmentVariableIntValue("LOG_VIEW_MIB") > 0
    ? qsizetype(qEnvironmentVariableIntValue("LOG_VIEW_MIB")) * 1024 * 1024
    : 20 * 1024 * 1024;
constexpr qsizetype kPiece = 4 * 1024;

// Installer-like output: numbered lines of varying length, Cyrillic included.
QString makePiece(int index)
{
    QString piece;
    piece.reserve(kPiece);
    int line = 0;
    while (piece.size() < kPiece) {
        piece += QStringLiteral("[%1.%2] распаковка /opt/qelo-gateway/lib/module-%3.so … ok\n")
                     .arg(index)
                     .arg(line, 3, 10, QLatin1Char('0'))
                     .arg(line * 7 % 101);
        ++line;
    }
    piece.truncate(kPiece);
    return piece;
}

// Every piece arrives as its own event, the way a run's output reaches the loop; the stream
// ends once `caughtUp` says the screen shows it all.
struct StreamResult {
    double seconds = 0;
    qint64 longestStallMs = 0;
};

StreamResult stream(InstallerController &controller, const std::function<bool()> &caughtUp)
{
    const int pieces = int(kTotal / kPiece);
    QList<QString> prepared;
    prepared.reserve(64);
    for (int i = 0; i < 64; ++i)
        prepared.append(makePiece(i));

    InstallerControllerSeam seam(controller);
    StreamResult result;
    QElapsedTimer clock;

    int sent = 0;
    std::function<void()> next = [&] {
        seam.takeOutput(prepared[sent % prepared.size()]);
        if (++sent < pieces)
            QMetaObject::invokeMethod(qApp, next, Qt::QueuedConnection);
    };
    test::LoopStallMeter meter;
    clock.start();
    QMetaObject::invokeMethod(qApp, next, Qt::QueuedConnection);
    if (!test::spinUntil([&] { return sent >= pieces && caughtUp(); }, std::chrono::minutes(10))) {
        std::fprintf(stderr, "log_view: the stream did not end in time\n");
        std::exit(2);
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.longestStallMs = meter.longestGapMs();
    return result;
}

using qelo::bench::median;

// Rounds of each stream, alternating, so that one run tells whether a change helped: the
// reference takes a tenth of a second, and a single timing of it swings widely.
constexpr int kRounds = 7;

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    InstallerController controller;
    QeloInstallerApp ui(controller);
    if (!ui.start()) {
        std::fprintf(stderr, "log_view: the window could not be started\n");
        return 1;
    }
    InstallerControllerSeam seam(controller);
    seam.setPage(InstallerPage::running);
    seam.setSteps({{QStringLiteral("download"), QStringLiteral("Скачиваем установщик"), RunStepState::done},
                   {QStringLiteral("apply"), QStringLiteral("Устанавливаем"), RunStepState::running}});
    seam.setLog(QStringLiteral("Начинаем установку на 127.0.0.1…\n"));
    seam.notify();
    QCoreApplication::processEvents();
    ui.window()->grabWindow();

    QQuickItem *header = test::itemInside(ui.window()->contentItem(), QStringLiteral("logHeader"));
    if (!header) {
        std::fprintf(stderr, "log_view: no log header on the running screen\n");
        return 1;
    }
    QObject *panel = header->parentItem();
    while (panel && panel->objectName() != QLatin1String("_EngineeringLog"))
        panel = panel->parent();
    const bool expand = !qEnvironmentVariableIsSet("LOG_VIEW_COLLAPSED");
    if (!panel || !panel->setProperty("expanded", expand)) {
        std::fprintf(stderr, "log_view: the log could not be expanded\n");
        return 1;
    }
    QCoreApplication::processEvents();
    QQuickItem *logText = test::itemInside(ui.window()->contentItem(), QStringLiteral("logText"));
    if (!logText && expand) {
        std::fprintf(stderr, "log_view: no log text shown\n");
        return 1;
    }
    // Caught up: the view holds every character of the log (this stream's line ends are LF).
    auto caughtUp = [&] {
        return !expand || logText->property("length").toLongLong() >= controller.logLength();
    };

    std::vector<double> references, windowed, ratios, stalls;
    for (int round = 0; round < kRounds; ++round) {
        // Reference: a controller of its own with no window, the same stream.
        {
            InstallerController alone;
            InstallerControllerSeam aloneSeam(alone);
            aloneSeam.setPage(InstallerPage::running);
            references.push_back(stream(alone, [] { return true; }).seconds);
        }
        seam.setLog(QStringLiteral("Начинаем установку на 127.0.0.1…\n"));
        seam.notify();
        QCoreApplication::processEvents();
        const StreamResult shown = stream(controller, caughtUp);
        windowed.push_back(shown.seconds);
        ratios.push_back(shown.seconds / references.back());
        stalls.push_back(double(shown.longestStallMs));
    }
    ui.window()->grabWindow();

    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("log_view: median of %d rounds: reference (no window) %.3f s, running screen with the log expanded "
                "%.3f s; ratios %.2f to %.2f\n",
                kRounds, median(references), median(windowed), *lowest, *highest);
    std::printf("log_view_vs_no_window: %.2f\n", median(ratios));
    std::printf("log_view_longest_stall_ms: %.0f\n", median(stalls));
    return 0;
}
