#pragma once

// Waiting on a real event loop, for tests and benchmarks alike: every wait has a limit, and the
// loop sleeps while nothing happens, as the application's does.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace qelo::test {

using namespace std::chrono_literals;

// Spins the event loop until cond() holds or the limit passes; answers whether it held. The
// loop sleeps between events (a short tick wakes it to look at cond again), so whoever waits
// leaves the core to the code it waits for.
inline bool spinUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit = 30s)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!cond()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Spins the event loop for a while, whatever happens.
inline void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= duration.count(); }, duration + 1s);
}

// Measures the longest gap between two turns of the event loop while it is alive: a blocking
// call on the loop's thread shows up as a long gap.
class LoopStallMeter {
public:
    LoopStallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

} // namespace qelo::test
