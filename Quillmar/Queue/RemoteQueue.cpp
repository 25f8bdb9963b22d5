// The client's request queue operations: the sync with the bridge's shared queue and the pump that
// runs it.

#include "BridgeClient/BuildGate.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Queue/QueueState.h"

#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {
const QString unconfirmedImport =
    QStringLiteral("The bridge did not confirm that it took this request, so it stays on this device.");

// Whether a failed import ends the pass: a failure of the network itself, or a bridge that refuses
// every import alike.
bool endsImports(const std::exception &failure)
{
    const auto *error = dynamic_cast<const QuillmarError *>(&failure);
    if (!error)
        return true;
    return error->domain() == networkErrorDomain || QList<int>{401, 403, 404, 503}.contains(error->code());
}

QString syncFailureMessage(const std::exception &failure)
{
    const auto *error = dynamic_cast<const QuillmarError *>(&failure);
    if (error && error->code() == 404)
        return QStringLiteral("This bridge has no shared queue. Update and restart it when idle.");
    return QStringLiteral("Cannot sync this bridge: ") + describeError(failure);
}

// The import job of a local request, with its attachments' payloads.
QJsonObject importJob(const QueuedRequest &request)
{
    auto job = request.toJson();
    if (request.attachments && !request.attachments->isEmpty()) {
        QJsonArray payloads;
        for (const auto &attachment : *request.attachments)
            payloads.append(attachment.payload());
        job.insert(QStringLiteral("attachments"), payloads);
    }
    return job;
}
} // namespace

QCoro::Task<QJsonObject> Remote::syncHealth()
{
    return request(QStringLiteral("/health"), std::nullopt, 8.0);
}

QCoro::Task<void> Remote::syncQueue(bool force)
{
    if (!m_queue->beginSync(force, m_connected, !m_token.isEmpty(), QDateTime::currentDateTimeUtc()))
        co_return;
    QPointer<Remote> self(this);
    // However the sync ends, it no longer runs.
    const auto ended = qScopeGuard([self] {
        if (self)
            self->m_queue->endSync();
    });
    const QString endpoint = m_endpoint;
    // A sync for an address the client has since left changes nothing.
    const auto moved = [&] { return !self || self->m_endpoint != endpoint; };

    try {
        const auto health = co_await syncHealth();
        if (moved())
            co_return;
        const auto identity = jsonString(health, u"bridgeID").value_or(QString());
        if (validateBridgeIdentity)
            validateBridgeIdentity(identity);
        setBridgeBuild(jsonString(health, u"build").value_or(QString()));
        applyBridgeIdentity(identity);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            m_queue->setQueueSyncMessage(syncFailureMessage(failure));
        co_return;
    }

    auto &queue = *m_queue;
    if (!bridgeBuildAtLeast(m_bridgeBuild, 28)) {
        const QString message = QStringLiteral("Bridge build ") + m_bridgeBuild +
                                QStringLiteral(" needs an update for shared queues (28 or newer). Restart this "
                                               "computer\u2019s bridge when idle.");
        queue.setQueueSyncMessage(message);
        auto outbox = queue.outbox();
        for (auto &request : outbox) {
            if (!request.revision && !needsReview(request.status))
                request.status = message;
        }
        queue.setOutbox(outbox);
        co_return;
    }

    int failures = 0;
    const auto local = queue.outbox();
    for (const auto &request : local) {
        if (request.revision)
            continue;
        if (request.originBridgeID && !request.originBridgeID->isEmpty() && !m_bridgeID.isEmpty() &&
            *request.originBridgeID != m_bridgeID) {
            queue.updateRequest(request.id, [](QueuedRequest &entry) {
                entry.status = QStringLiteral("This request belongs to another computer. Reconnect its original "
                                              "bridge.");
            });
            continue;
        }
        try {
            const QJsonObject body{{QStringLiteral("action"), QStringLiteral("import")},
                                   {QStringLiteral("job"), importJob(request)}};
            const auto reply = co_await this->request(QStringLiteral("/queue"), body, 10.0);
            if (moved())
                co_return;
            // A request leaves this device only when the bridge's reply lists it.
            if (!QueueState::replyNames(reply, request.id) || !queue.applyQueueSnapshot(reply, {request.id}))
                throw bridgeError(unconfirmedImport);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &failure) {
            if (moved())
                co_return;
            ++failures;
            const auto status = QStringLiteral("Not synced to this bridge: ") + describeError(failure);
            queue.updateRequest(request.id, [&status](QueuedRequest &entry) {
                if (!entry.revision && !needsReview(entry.status))
                    entry.status = status;
            });
            if (endsImports(failure))
                break;
        }
    }

    try {
        const auto reply = co_await request(QStringLiteral("/queue"), std::nullopt, 10.0);
        if (moved() || !queue.applyQueueSnapshot(reply, {}))
            co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            queue.setQueueSyncMessage(syncFailureMessage(failure));
        co_return;
    }
    queue.setQueueSyncedAt(QDateTime::currentDateTimeUtc());
    const auto &outbox = queue.outbox();
    const auto unsynced =
        std::count_if(outbox.cbegin(), outbox.cend(), [](const QueuedRequest &r) { return !r.revision; });
    QString message = unsynced == 0 ? QStringLiteral("Queue synced with this bridge")
                                    : QStringLiteral("Shared queue synced \u00B7 %1 local %2 not synced")
                                          .arg(unsynced)
                                          .arg(unsynced == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    if (failures > 0)
        message += QStringLiteral(" \u2014 see the request\u2019s status");
    queue.setQueueSyncMessage(message);
}

QCoro::Task<void> Remote::runQueuePump(CancellationToken token)
{
    QPointer<Remote> self(this);
    while (self && !token.isCancelled()) {
        if (self->m_connected) {
            co_await self->syncQueue(false);
            if (self)
                co_await self->syncCompletionReads();
        }
        co_await sleepFor(1s, token);
    }
}

void Remote::stopQueueWork()
{
    m_queue->stopWork();
}
