// The client's request queue: restore repairs, storage, shared-queue snapshots and their sync.

#include "BridgeClient/BuildGate.h"
#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QPointer>

using namespace std::chrono_literals;

namespace {
bool startsWithReview(const QString &status)
{
    return status.startsWith(QLatin1String("Needs review"));
}

// Whether a failed import ends the pass: a failure of the network itself, or a bridge that refuses
// every import alike.
bool endsImports(const std::exception &failure)
{
    const auto *error = dynamic_cast<const QuillmarError *>(&failure);
    if (!error)
        return true;
    return error->domain() == networkErrorDomain || QList<int>{401, 403, 404, 503}.contains(error->code());
}

QList<QueuedRequest> mergeQueueSnapshot(QList<QueuedRequest> fetched, const QList<QueuedRequest> &local,
                                        const QSet<QString> &justImported)
{
    QSet<QString> fetchedIDs;
    for (auto &request : fetched) {
        fetchedIDs.insert(request.id);
        const auto mine =
            std::find_if(local.cbegin(), local.cend(), [&](const QueuedRequest &r) { return r.id == request.id; });
        if (mine != local.cend() && mine->editDraft) {
            request.editDraft = mine->editDraft;
            request.editBaseRevision = mine->editBaseRevision;
        }
    }
    for (const auto &request : local) {
        if (fetchedIDs.contains(request.id) || justImported.contains(request.id))
            continue;
        if (!request.revision) {
            fetched.append(request);
        } else if (request.editDraft) {
            auto kept = request;
            kept.status = QStringLiteral(
                "Needs review: This request left the shared queue. Your unsent edit is kept on this device.");
            fetched.append(kept);
        }
    }
    return fetched;
}
} // namespace

QueuedRequest normalizeRestoredRequest(QueuedRequest request)
{
    if (request.delivery == QLatin1String("steer"))
        request.status = QStringLiteral(
            "Needs review: Check whether this active-turn update was delivered before sending it again.");
    if (!request.attempts)
        request.attempts = request.status == QLatin1String("Queued") ? 0 : 1;
    if (request.status == QStringLiteral("Saving edit\u2026"))
        request.status = QStringLiteral("Edit saved locally; waiting to sync");
    else if (request.status == QStringLiteral("Sending\u2026"))
        request.status = QStringLiteral("Recovering interrupted submission");
    if (startsWithReview(request.status) && request.status.contains(QLatin1String("already has an active writer")))
        request.status = QStringLiteral("Waiting for Codex writer");
    return request;
}

void Remote::saveOutbox()
{
    UserDefaults::standard().setData(profileKey(RemoteKeys::outbox), QueuedRequest::encodeList(m_outbox));
}

void Remote::saveSubmissions()
{
    UserDefaults::standard().setData(profileKey(RemoteKeys::submissions), QueuedRequest::encodeList(m_submissions));
}

bool Remote::applyQueueSnapshot(const QJsonObject &reply, const QSet<QString> &justImported)
{
    const auto queue = reply.value(QStringLiteral("queue"));
    const auto array = queue.toArray();
    const bool objects =
        queue.isArray() && std::all_of(array.cbegin(), array.cend(), [](const QJsonValue &v) { return v.isObject(); });
    if (reply.isEmpty() || !objects) {
        update(m_queueSyncMessage, QStringLiteral("Invalid queue response; local requests are preserved."),
               &Remote::queueSyncMessageChanged);
        return false;
    }
    const auto fetched = QueuedRequest::decodeList(array);
    if (!fetched) {
        update(m_queueSyncMessage,
               QStringLiteral("Queue data could not be read from this bridge. Local requests are preserved."),
               &Remote::queueSyncMessageChanged);
        return false;
    }
    QList<QueuedRequest> outbox;
    if (m_queueCursor.accept(jsonString(reply, QStringLiteral("queueEpoch")),
                             jsonInteger(reply, QStringLiteral("queueRevision")))) {
        outbox = mergeQueueSnapshot(*fetched, m_outbox, justImported);
    } else {
        for (const auto &request : std::as_const(m_outbox)) {
            if (request.revision || !justImported.contains(request.id))
                outbox.append(request);
        }
    }
    m_outbox = outbox;
    changed(&Remote::outboxChanged);
    saveOutbox();
    return true;
}

QCoro::Task<QJsonObject> Remote::syncHealth()
{
    return request(QStringLiteral("/health"), std::nullopt, 8.0);
}

QCoro::Task<void> Remote::syncQueue(bool force)
{
    const bool due = force || !m_queueSyncAt.isValid() || m_queueSyncAt.secsTo(QDateTime::currentDateTimeUtc()) >= 5;
    if (!(m_connected || force) || m_queueSyncing || m_token.isEmpty() || !due)
        co_return;
    QPointer<Remote> self(this);
    m_queueSyncing = true;
    m_queueSyncAt = QDateTime::currentDateTimeUtc();
    const QString endpoint = m_endpoint;
    const auto moved = [&] { return !self || self->m_endpoint != endpoint; };
    const auto fail = [this](const std::exception &failure) {
        const auto *error = dynamic_cast<const QuillmarError *>(&failure);
        update(m_queueSyncMessage,
               error && error->code() == 404
                   ? QStringLiteral("This bridge has no shared queue. Update and restart it when idle.")
                   : QStringLiteral("Cannot sync this bridge: ") + describeError(failure),
               &Remote::queueSyncMessageChanged);
        m_queueSyncing = false;
    };

    try {
        const auto health = co_await syncHealth();
        if (moved()) {
            if (self)
                m_queueSyncing = false;
            co_return;
        }
        if (validateBridgeIdentity)
            validateBridgeIdentity(jsonString(health, QStringLiteral("bridgeID")).value_or(QString()));
        setBridgeBuild(jsonString(health, QStringLiteral("build")).value_or(QString()));
        applyBridgeIdentity(jsonString(health, QStringLiteral("bridgeID")).value_or(QString()));
    } catch (const CancellationError &) {
        if (self)
            m_queueSyncing = false;
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            fail(failure);
        else if (self)
            m_queueSyncing = false;
        co_return;
    }

    if (!bridgeBuildAtLeast(m_bridgeBuild, 28)) {
        const QString message = QStringLiteral("Bridge build ") + m_bridgeBuild +
                                QStringLiteral(" needs an update for shared queues (28 or newer). Restart this "
                                               "Mac\u2019s bridge when idle.");
        update(m_queueSyncMessage, message, &Remote::queueSyncMessageChanged);
        for (auto &request : m_outbox) {
            if (!request.revision && !startsWithReview(request.status))
                request.status = message;
        }
        changed(&Remote::outboxChanged);
        saveOutbox();
        m_queueSyncing = false;
        co_return;
    }

    int failures = 0;
    const auto local = m_outbox;
    for (const auto &request : local) {
        if (request.revision)
            continue;
        if (request.originBridgeID && !request.originBridgeID->isEmpty() && !m_bridgeID.isEmpty() &&
            *request.originBridgeID != m_bridgeID) {
            for (auto &entry : m_outbox) {
                if (entry.id == request.id) {
                    entry.status =
                        QStringLiteral("This request belongs to another Mac. Reconnect its original bridge.");
                    changed(&Remote::outboxChanged);
                    saveOutbox();
                    break;
                }
            }
            continue;
        }
        auto job = request.toJson();
        if (request.attachments && !request.attachments->isEmpty()) {
            QJsonArray payloads;
            for (const auto &attachment : *request.attachments)
                payloads.append(attachment.payload());
            job.insert(QStringLiteral("attachments"), payloads);
        }
        try {
            const QJsonObject body{{QStringLiteral("action"), QStringLiteral("import")}, {QStringLiteral("job"), job}};
            const auto reply = co_await this->request(QStringLiteral("/queue"), body, 10.0);
            if (moved()) {
                if (self)
                    m_queueSyncing = false;
                co_return;
            }
            applyQueueSnapshot(reply, QSet<QString>{request.id});
        } catch (const CancellationError &) {
            if (self)
                m_queueSyncing = false;
            throw;
        } catch (const std::exception &failure) {
            if (moved()) {
                if (self)
                    m_queueSyncing = false;
                co_return;
            }
            ++failures;
            for (auto &entry : m_outbox) {
                if (entry.id == request.id && !entry.revision) {
                    if (!startsWithReview(entry.status))
                        entry.status = QStringLiteral("Not synced to this bridge: ") + describeError(failure);
                    changed(&Remote::outboxChanged);
                    saveOutbox();
                    break;
                }
            }
            if (endsImports(failure))
                break;
        }
    }

    try {
        const auto reply = co_await request(QStringLiteral("/queue"), std::nullopt, 10.0);
        if (moved()) {
            if (self)
                m_queueSyncing = false;
            co_return;
        }
        if (!applyQueueSnapshot(reply, {})) {
            m_queueSyncing = false;
            co_return;
        }
    } catch (const CancellationError &) {
        if (self)
            m_queueSyncing = false;
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            fail(failure);
        else if (self)
            m_queueSyncing = false;
        co_return;
    }
    update(m_queueSyncedAt, std::optional(QDateTime::currentDateTimeUtc()), &Remote::queueSyncedAtChanged);
    const auto unsynced =
        std::count_if(m_outbox.cbegin(), m_outbox.cend(), [](const QueuedRequest &r) { return !r.revision; });
    QString message = unsynced == 0 ? QStringLiteral("Queue synced with this bridge")
                                    : QStringLiteral("Shared queue synced \u00B7 %1 local %2 not synced")
                                          .arg(unsynced)
                                          .arg(unsynced == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    if (failures > 0)
        message += QStringLiteral(" \u2014 see the request\u2019s status");
    update(m_queueSyncMessage, message, &Remote::queueSyncMessageChanged);
    m_queueSyncing = false;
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
