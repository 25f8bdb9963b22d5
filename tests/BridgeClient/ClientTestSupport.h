#pragma once

// Small helpers shared by the bridge client's tests.

#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "FakeBridge.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonObject>
#include <QList>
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

// A client of the fake bridge, with a token.
inline std::unique_ptr<Remote> clientOf(const FakeBridge &bridge, const QString &profileID = QStringLiteral("p"))
{
    auto remote = std::make_unique<Remote>(profileID);
    remote->setEndpoint(bridge.endpoint());
    remote->setToken(QStringLiteral("secret"));
    return remote;
}

// The temporary files of downloads in progress (or left behind).
inline QStringList temporaryDownloads()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("quillmar-download-*")}, QDir::Files);
}

// A relay that answers from a script and records what it was asked to carry.
class FakeCloudTransport : public CloudBridgeTransport
{
public:
    struct Call
    {
        QString hostID;
        QString path;
        std::optional<QByteArray> body;
        double timeout = 0;
    };

    QCoro::Task<CloudBridgeReply> send(QString hostID, QString path, std::optional<QByteArray> body,
                                       double timeoutSeconds) override
    {
        calls->append({hostID, path, body, timeoutSeconds});
        if (answer)
            co_return answer(calls->last());
        if (replies->isEmpty())
            co_return CloudBridgeReply{"{}", 200};
        co_return replies->takeFirst();
    }

    // The calls whose path starts with the prefix.
    QList<Call> callsTo(const QString &prefix) const
    {
        QList<Call> matching;
        for (const auto &call : *calls) {
            if (call.path.startsWith(prefix))
                matching.append(call);
        }
        return matching;
    }

    // Shared with the test, which keeps them after the transport is handed over.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    std::shared_ptr<QList<CloudBridgeReply>> replies = std::make_shared<QList<CloudBridgeReply>>();
    // When set, answers every call in place of the list of replies.
    std::function<CloudBridgeReply(const Call &)> answer;
};
