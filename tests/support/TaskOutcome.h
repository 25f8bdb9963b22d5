#pragma once

// Runs a coroutine to its end from a test and tells how it ended.

#include "Core/Async.h"
#include "Core/QuillmarError.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <memory>
#include <optional>

// How a task ended: its value, a QuillmarError or a cancellation.
template <typename T> struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::optional<QuillmarError> error;
    bool cancelled = false;
    bool finished = false;
};

namespace detail {
template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = true;
        } else {
            outcome->value = co_await task;
        }
    } catch (const QuillmarError &error) {
        outcome->error = error;
    } catch (const CancellationError &) {
        outcome->cancelled = true;
    }
    outcome->finished = true;
}
} // namespace detail

// Runs the task to its end (at most a minute) in the event loop; QCoro::waitFor never returns from a
// task that throws.
template <typename T> Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::capture(std::move(task), outcome);
    QDeadlineTimer deadline(std::chrono::minutes(1));
    while (!outcome->finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return *outcome;
}
