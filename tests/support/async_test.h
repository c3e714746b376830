#pragma once

// Helpers for tests that drive asynchronous code on a real event loop. Every wait has a
// watchdog, so that no test can hang.

#include "support/event_loop.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qelo::test {

class WatchdogExpired : public std::runtime_error {
public:
    WatchdogExpired()
        : std::runtime_error("watchdog expired: the awaited task did not finish")
    {
    }
};

template<typename T>
struct TaskOutcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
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
template<typename T>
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

} // namespace qelo::test
