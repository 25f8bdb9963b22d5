#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// A thread of its own for a store whose calls block (a database connection): calls run there one
// after another, in the order they were made, and the caller awaits each result through QCoro
// without blocking its own thread.
class CloudStoreWorker
{
public:
    explicit CloudStoreWorker(const QString &name);
    // Runs every call already made, then ends the thread.
    ~CloudStoreWorker();

    CloudStoreWorker(const CloudStoreWorker &) = delete;
    CloudStoreWorker &operator=(const CloudStoreWorker &) = delete;

    // Runs the call on the worker thread; its result or exception comes back to the awaiting coroutine.
    template <typename Call> QCoro::Task<std::invoke_result_t<Call>> run(Call call)
    {
        using Result = std::invoke_result_t<Call>;
        using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
        struct Outcome
        {
            std::optional<Stored> value;
            std::exception_ptr error;
        };
        auto promise = std::make_shared<QPromise<Outcome>>();
        auto future = promise->future();
        post([promise, call = std::move(call)]() mutable {
            promise->start();
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    call();
                    outcome.value = true;
                } else {
                    outcome.value = call();
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            promise->addResult(std::move(outcome));
            promise->finish();
        });
        auto outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome.value);
    }

    // Runs the job on the worker thread without waiting for it.
    void post(std::function<void()> job);

private:
    QThread m_thread;
    QObject *m_context = nullptr;
};
