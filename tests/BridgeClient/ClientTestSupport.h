#pragma once

// Small helpers shared by the bridge client's tests.

#include "BridgeClient/Remote.h"
#include "ConnectedFakeClient.h"
#include "CloudRelay/CloudBridgeTransport.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Platform/AppPaths.h"
#include "RunTask.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QList>
#include <optional>

// Whatever downloads in progress (or left behind) hold in the downloads folder of a computer without a
// bridge host.
inline QStringList temporaryDownloads()
{
    QStringList files;
    QDirIterator entries(AppPaths::caches() + QStringLiteral("/Quillmar/Downloads"),
                         QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        files.append(entries.next());
    return files;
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
