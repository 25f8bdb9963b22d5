#pragma once

// Small helpers shared by the bridge client's tests.

#include "CloudRelay/CloudBridgeTransport.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "TaskOutcome.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <optional>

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
