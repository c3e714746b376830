// Scans a loopback /24 on which every address refuses, with the real ports 22 and 8088, and
// prints the wall time over one attempt's limit. A refusal must end its attempt at once: a scanner
// that waited for each attempt's limit would need four rounds of 0.7 s for 254 addresses.
// Run through bench/scan_refused, behind a wall of its own where nothing listens on those ports.

#include "core/controller_scanner.h"
#include "core/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace qelo {
namespace {

const QString benchPrefix = QStringLiteral("127.88.0");
constexpr int rounds = 5;

QCoro::Task<QStringList> benchPrefixes()
{
    co_return QStringList{benchPrefix};
}

struct Round {
    double seconds = 0;
    int probed = 0;
    int total = 0;
    int candidates = 0;
};

QCoro::Task<> runRounds(ControllerScanner *scanner, std::vector<Round> *results, QString *failure)
{
    try {
        for (int i = 0; i < rounds; ++i) {
            Round round;
            QElapsedTimer clock;
            clock.start();
            co_await scanner->scan([&round](const ControllerCandidate &) { ++round.candidates; },
                                   [&round](int probed, int total) {
                                       round.probed = probed;
                                       round.total = total;
                                   });
            round.seconds = double(clock.nsecsElapsed()) / 1e9;
            results->push_back(round);
        }
    } catch (...) {
        *failure = errorText(std::current_exception());
    }
    QCoreApplication::quit();
}

} // namespace
} // namespace qelo

int main(int argc, char **argv)
{
    using namespace qelo;
    QCoreApplication app(argc, argv);
    ControllerScanner scanner;
    scanner.setPrefixSource([] { return benchPrefixes(); });
    const double limitSeconds = double(scanner.timeout().count()) / 1000.0;

    std::vector<Round> results;
    QString failure;
    QTimer::singleShot(0, &app, [&] { runRounds(&scanner, &results, &failure); });
    app.exec();

    if (!failure.isEmpty()) {
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(failure));
        return 1;
    }
    for (const Round &round : results) {
        if (round.total != 254 || round.probed != round.total || round.candidates != 0) {
            std::fprintf(stderr,
                         "unexpected scan: %d of %d probed, %d candidates (does something answer on port 22?)\n",
                         round.probed, round.total, round.candidates);
            return 1;
        }
    }
    std::vector<double> seconds;
    for (const Round &round : results)
        seconds.push_back(round.seconds);
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::fprintf(stderr, "%d scans of %s.1-254 (ports %u, %u): fastest %.4f s, median %.4f s, slowest %.4f s\n",
                 int(seconds.size()), qPrintable(benchPrefix), unsigned(scanner.sshPort()),
                 unsigned(scanner.gatewayPort()), seconds.front(), median, seconds.back());
    std::printf("scan_refused_vs_attempt_limit: %.3f\n", median / limitSeconds);
    return 0;
}
