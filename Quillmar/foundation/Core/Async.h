#pragma once

// Main-thread asynchronous building blocks: cancellation, one-shot events, cancellable sleeps, task
// handles and one shared attempt awaited by many callers. Network waits are the bridge session's.

#include "Core/QuillmarError.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// A fire-once event that any number of coroutines can await. Waiters are resumed from the event
// loop, never from inside fire(), so whoever fires it is never re-entered by the waiters.
class AsyncEvent
{
public:
    AsyncEvent();

    void fire() const;
    bool isFired() const { return m_state->fired; }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->fired; }
            void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{m_state};
    }

private:
    struct State
    {
        bool fired = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

namespace detail {
class CancellationState : public QObject
{
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelledSignal();
};
} // namespace detail

// Shared by copy: cancelling any copy cancels them all.
class CancellationToken
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const { return m_state->cancelled; }
    // Throws CancellationError once cancelled.
    void checkCancellation() const;
    // Runs `action` from the event loop once the token is cancelled (soon, when it already is), while
    // `context` lives. Disconnect the returned connection to drop it.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> action) const;

    bool operator==(const CancellationToken &other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

// Sleeps on the monotonic clock; throws CancellationError when the token is cancelled first.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

// Throws CancellationError when the owner is gone, so a task that outlived it ends quietly.
template <typename T> T *requireAlive(const QPointer<T> &owner)
{
    if (!owner)
        throw CancellationError();
    return owner.data();
}

// Runs a task to its end without an awaiter. Cancellation ends it quietly; any other failure is
// logged, since nobody is left to show it to.
void detach(QCoro::Task<void> &&task);

// A handle on a running task that can be cancelled from elsewhere and awaited.
class TaskHandle
{
public:
    using Body = std::function<QCoro::Task<void>(CancellationToken)>;

    TaskHandle() = default;
    static TaskHandle start(Body body);

    void cancel() const;
    bool isValid() const { return bool(m_state); }
    bool isCancelled() const { return m_state && m_state->token.isCancelled(); }
    bool isFinished() const { return !m_state || m_state->done.isFired(); }
    CancellationToken token() const { return m_state ? m_state->token : CancellationToken(); }
    // Completes when the task has ended, however it ended.
    QCoro::Task<void> finished() const;

    bool operator==(const TaskHandle &other) const { return m_state == other.m_state; }

private:
    struct State
    {
        CancellationToken token;
        AsyncEvent done;
    };
    static QCoro::Task<void> run(std::shared_ptr<State> state, Body body);
    std::shared_ptr<State> m_state;
};

// One attempt in flight at a time; every caller that asks while it runs awaits the same attempt
// and receives the same value or the same exception.
template <typename T> class SharedAttempt
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    using Start = std::function<QCoro::Task<T>()>;

    bool isRunning() const { return bool(*m_slot); }

    // Forgets the running attempt: the next run() starts a new one. Current waiters still get the
    // outcome of the attempt they joined.
    void reset() { m_slot->reset(); }

    QCoro::Task<T> run(Start start)
    {
        auto outcome = *m_slot;
        if (!outcome) {
            outcome = std::make_shared<Outcome>();
            *m_slot = outcome;
            drive(m_slot, outcome, std::move(start));
        }
        co_await outcome->done;
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>)
            co_return *outcome->value;
    }

private:
    struct Outcome
    {
        AsyncEvent done;
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    using Slot = std::shared_ptr<std::shared_ptr<Outcome>>;

    static QCoro::Task<void> drive(Slot slot, std::shared_ptr<Outcome> outcome, Start start)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                outcome->value = std::monostate{};
            } else {
                outcome->value = co_await start();
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        if (*slot == outcome)
            slot->reset();
        outcome->done.fire();
    }

    Slot m_slot = std::make_shared<std::shared_ptr<Outcome>>();
};
