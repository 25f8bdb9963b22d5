#include "Queue/QueueState.h"

#include "BridgeClient/Remote.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>

namespace {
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

bool QueueState::replyNames(const QJsonObject &reply, const QString &id)
{
    const auto queue = reply.value(u"queue").toArray();
    return std::any_of(queue.cbegin(), queue.cend(),
                       [&id](const QJsonValue &request) { return request.toObject().value(u"id").toString() == id; });
}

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
    if (needsReview(request.status) && request.status.contains(QLatin1String("already has an active writer")))
        request.status = QStringLiteral("Waiting for Codex writer");
    return request;
}

QueueState::QueueState(Remote &remote) : m_remote(remote)
{
    remote.onSnapshot([this](const QJsonObject &reply) {
        if (reply.contains(u"queue"))
            applyQueueSnapshot(reply, {});
    });
    restore();
}

QueueState::~QueueState()
{
    stopWork();
}

void QueueState::restore()
{
    auto &defaults = UserDefaults::standard();
    // A stored queue that cannot be read is left exactly as it is, so that no update or damaged
    // value silently loses the user's requests; the queue is only rewritten from what was read.
    const auto storedOutbox = defaults.data(m_remote.profileKey(RemoteKeys::outbox));
    const auto restoredOutbox = storedOutbox ? QueuedRequest::decodeList(*storedOutbox) : std::nullopt;
    const bool outboxReadable = !storedOutbox || restoredOutbox;
    if (restoredOutbox) {
        for (const auto &request : *restoredOutbox)
            m_outbox.append(normalizeRestoredRequest(request));
    }
    const auto storedSubmissions = defaults.data(m_remote.profileKey(RemoteKeys::submissions));
    const auto interrupted = storedSubmissions ? QueuedRequest::decodeList(*storedSubmissions) : std::nullopt;
    const bool submissionsReadable = !storedSubmissions || interrupted;
    if (interrupted) {
        for (auto submission : *interrupted) {
            const bool queued = std::any_of(m_outbox.cbegin(), m_outbox.cend(),
                                            [&](const QueuedRequest &request) { return request.id == submission.id; });
            if (queued)
                continue;
            submission.status = submission.delivery == QLatin1String("steer")
                                    ? QStringLiteral("Needs review: An interrupted active-turn update may already "
                                                     "have been delivered. Check the chat.")
                                    : QStringLiteral("Recovering interrupted submission");
            m_outbox.append(submission);
        }
    }
    if (outboxReadable) {
        saveOutbox();
        // The interrupted submissions now wait in the outbox.
        if (submissionsReadable)
            defaults.setData(m_remote.profileKey(RemoteKeys::submissions), QueuedRequest::encodeList({}));
    }
}

void QueueState::setOutbox(const QList<QueuedRequest> &outbox)
{
    m_outbox = outbox;
    Q_EMIT outboxChanged();
    saveOutbox();
}

bool QueueState::updateRequest(const QString &id, const std::function<void(QueuedRequest &)> &change)
{
    const auto found =
        std::find_if(m_outbox.begin(), m_outbox.end(), [&](const QueuedRequest &request) { return request.id == id; });
    if (found == m_outbox.end())
        return false;
    change(*found);
    Q_EMIT outboxChanged();
    saveOutbox();
    return true;
}

void QueueState::saveOutbox()
{
    UserDefaults::standard().setData(m_remote.profileKey(RemoteKeys::outbox), QueuedRequest::encodeList(m_outbox));
}

void QueueState::setQueueSyncMessage(const QString &message)
{
    assignProperty(this, m_queueSyncMessage, message, &QueueState::queueSyncMessageChanged);
}

void QueueState::setQueueSyncedAt(const QDateTime &time)
{
    assignProperty(this, m_queueSyncedAt, std::optional(time), &QueueState::queueSyncedAtChanged);
}

bool QueueState::applyQueueSnapshot(const QJsonObject &reply, const QSet<QString> &justImported)
{
    const auto queue = reply.value(u"queue");
    const auto array = queue.toArray();
    const bool objects =
        queue.isArray() && std::all_of(array.cbegin(), array.cend(), [](const QJsonValue &v) { return v.isObject(); });
    // Without its epoch and revision a reply cannot be ordered against the snapshots before it, and
    // applying it could drop requests that only this device holds.
    const auto epoch = jsonString(reply, u"queueEpoch");
    const auto revision = jsonInteger(reply, u"queueRevision");
    if (!objects || !epoch || !revision) {
        setQueueSyncMessage(QStringLiteral("Invalid queue response; local requests are preserved."));
        return false;
    }
    const auto fetched = QueuedRequest::decodeList(array);
    if (!fetched) {
        setQueueSyncMessage(
            QStringLiteral("Queue data could not be read from this bridge. Local requests are preserved."));
        return false;
    }
    QList<QueuedRequest> outbox;
    if (m_cursor.accept(*epoch, *revision)) {
        outbox = mergeQueueSnapshot(*fetched, m_outbox, justImported);
    } else {
        for (const auto &request : std::as_const(m_outbox)) {
            if (request.revision || !justImported.contains(request.id))
                outbox.append(request);
        }
    }
    setOutbox(outbox);
    return true;
}

bool QueueState::beginSync(bool force, bool connected, bool paired, const QDateTime &now)
{
    const bool due = force || !m_lastSyncStart.isValid() || m_lastSyncStart.secsTo(now) >= 5;
    if (!(connected || force) || m_syncing || !paired || !due)
        return false;
    m_syncing = true;
    m_lastSyncStart = now;
    return true;
}

void QueueState::startPump(TaskHandle pump)
{
    m_pump.cancel();
    m_pump = std::move(pump);
}

void QueueState::stopWork()
{
    m_pump.cancel();
    m_pump = TaskHandle();
}
