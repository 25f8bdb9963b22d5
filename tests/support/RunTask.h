#pragma once

// Runs a task to its end from a test, in the event loop, and tells how it ended. The task's state is
// shared through a shared pointer, so a task that outlives the wait never writes into a finished
// stack frame. QCoro::waitFor is not used: it never returns from a task that throws.

#include "Core/Async.h"
#include "Core/QuillmarError.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

// How a task ended: its value, its failure (a QuillmarError also as itself) or a cancellation.
template <typename T> struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    std::optional<QuillmarError> error;
    bool cancelled = false;
    bool finished = false;

    // The failure as the user reads it; empty when there was none.
    QString failureText() const { return failure ? describeError(failure) : QString(); }
};

namespace detail {
template <typename T> QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (const CancellationError &) {
        outcome->failure = std::current_exception();
        outcome->cancelled = true;
    } catch (const QuillmarError &error) {
        outcome->failure = std::current_exception();
        outcome->error = error;
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace detail

// Runs the task until it ends, for at most `limit`; `finished` says whether it did. The default bounds a
// hang: a real installer or agent under the sanitizers, with the suite run side by side, takes minutes.
template <typename T>
Outcome<T> runToEnd(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::minutes(4))
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::capture(std::move(task), outcome);
    QDeadlineTimer deadline(limit);
    while (!outcome->finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return *outcome;
}

// Starts the task and keeps how it ends, for a test that goes on meanwhile; `finished` says when.
template <typename T> std::shared_ptr<Outcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::capture(std::move(task), outcome);
    return outcome;
}

// Starts a client's connection; its first attempt may fail while a fresh bridge's agent is still
// starting, and the driver keeps trying on its own.
template <typename Client> void startConnecting(Client *client)
{
    auto start = [](QPointer<Client> client) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->connectionDriver()->start();
        } catch (...) {
            // The test waits for the connected state instead.
        }
    };
    detach(start(client));
}

// The task's value; its own failure is rethrown.
template <typename T> T wait(QCoro::Task<T> &&task)
{
    auto outcome = runToEnd(std::move(task));
    if (!outcome.finished)
        throw std::runtime_error("The operation did not finish in time.");
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// The sentence of the task's failure; empty when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> &&task)
{
    const auto outcome = runToEnd(std::move(task));
    return outcome.finished ? outcome.failureText() : QStringLiteral("The operation did not finish in time.");
}
