#pragma once

// Queued requests as the queue's tests build and compare them.

#include "Queue/QueuedRequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

namespace QueueFixtures {
// A request of one chat; without a revision it exists only on this device.
inline QueuedRequest queuedRequest(const QString &id, std::optional<qint64> revision = std::nullopt)
{
    QueuedRequest request;
    request.id = id;
    request.thread = QStringLiteral("thread-1");
    request.project = QStringLiteral("/work/app");
    request.title = QStringLiteral("App");
    request.text = QStringLiteral("Fix the build");
    request.status = QStringLiteral("Queued");
    request.created = QDateTime::fromSecsSinceEpoch(1760000000, QTimeZone::utc());
    request.revision = revision;
    return request;
}

// The shared queue's reply that holds these requests at a revision of one epoch.
inline QJsonObject sharedQueueReply(const QList<QueuedRequest> &requests, qint64 revision)
{
    QJsonArray queue;
    for (const auto &request : requests)
        queue.append(request.toJson());
    return {{QStringLiteral("queue"), queue},
            {QStringLiteral("queueEpoch"), QStringLiteral("epoch-1")},
            {QStringLiteral("queueRevision"), revision}};
}

inline QStringList requestIDs(const QList<QueuedRequest> &requests)
{
    QStringList list;
    for (const auto &request : requests)
        list.append(request.id);
    return list;
}
} // namespace QueueFixtures
