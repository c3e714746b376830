#pragma once

// Helpers for tests that drive asynchronous code on a real event loop. Every wait has a
// watchdog, so that no test can hang.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qelo::test {

using namespace std::chrono_literals;

// Spins the event loop until cond() holds or the limit passes; answers whether it held. The
// loop sleeps between events (a short tick wakes it to look at cond again), so a waiting test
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

class WatchdogExpired : public std::runtime_error {
public:
    WatchdogExpired() : std::runtime_error("watchdog expired: the awaited task did not finish") {}
};

template <typename T>
struct TaskOutcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

inline QCoro::Task<> collectVoid(QCoro::Task<> task, std::shared_ptr<TaskOutcome<bool>> outcome)
{
    try {
        co_await std::move(task);
        outcome->value.emplace(true);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Runs the task to its end on the event loop and gives its value; rethrows its error.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds watchdog = 60s)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    collect(std::move(task), outcome);
    if (!spinUntil([&] { return outcome->done; }, watchdog))
        throw WatchdogExpired();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

inline void await(QCoro::Task<> task, std::chrono::milliseconds watchdog = 60s)
{
    auto outcome = std::make_shared<TaskOutcome<bool>>();
    collectVoid(std::move(task), outcome);
    if (!spinUntil([&] { return outcome->done; }, watchdog))
        throw WatchdogExpired();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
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
