#include "Queue/QueueState.h"

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {
constexpr qsizetype snapshotLimit = 4 * QueueState::queueLimit;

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

// A stored list read element by element: the requests that decode, the elements that do not, and
// whether the value as a whole was no list at all.
struct StoredList
{
    QList<QueuedRequest> requests;
    QJsonArray unreadable;
    bool broken = false;
};

StoredList readStoredList(const UserDefaults &defaults, const QString &key)
{
    StoredList list;
    if (!defaults.contains(key))
        return list;
    const auto data = defaults.data(key);
    const auto document = data ? QJsonDocument::fromJson(*data) : QJsonDocument();
    if (!document.isArray()) {
        list.broken = true;
        return list;
    }
    for (const auto &element : document.array()) {
        if (auto request = QueuedRequest::fromJson(element))
            list.requests.append(std::move(*request));
        else
            list.unreadable.append(element);
    }
    return list;
}

// What could not be read is kept, unchanged, under a key no earlier incident took, before the list
// is written again: a newer version or a repair may still read it.
void keepAside(UserDefaults &defaults, const QString &key, const QString &asideBase, const StoredList &list)
{
    if (!list.broken && list.unreadable.isEmpty())
        return;
    QString aside = asideBase;
    for (int number = 2; defaults.contains(aside); ++number)
        aside = asideBase + QStringLiteral("-%1").arg(number);
    if (list.broken)
        defaults.copyValue(key, aside);
    else
        defaults.setData(aside, QJsonDocument(list.unreadable).toJson(QJsonDocument::Compact));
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

QList<OutboxChange> outboxChanges(const QList<QueuedRequest> &before, const QList<QueuedRequest> &after)
{
    return rowChanges(
        before, after, [](const QueuedRequest &request) { return request.id; },
        [](const QueuedRequest &a, const QueuedRequest &b) { return a.toJson() == b.toJson(); });
}

QueueState::QueueState(BridgeLink &link, Clock &clock) : m_link(link), m_clock(clock)
{
    link.onSnapshot([this](const QJsonObject &reply) {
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
    const QString outboxKey = m_link.profileKey(RemoteKeys::outbox);
    const QString submissionsKey = m_link.profileKey(RemoteKeys::submissions);
    const auto storedOutbox = readStoredList(defaults, outboxKey);
    const auto interrupted = readStoredList(defaults, submissionsKey);
    keepAside(defaults, outboxKey, QStringLiteral("outbox-unreadable-") + m_link.profileID(), storedOutbox);
    keepAside(defaults, submissionsKey, QStringLiteral("submissions-unreadable-") + m_link.profileID(), interrupted);

    for (const auto &request : storedOutbox.requests)
        m_outbox.append(normalizeRestoredRequest(request));
    for (auto submission : interrupted.requests) {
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
    saveOutbox();
    // The interrupted submissions now wait in the outbox.
    saveSubmissions();
}

void QueueState::setOutbox(const QList<QueuedRequest> &outbox)
{
    const auto changes = outboxChanges(m_outbox, outbox);
    m_outbox = outbox;
    saveOutbox();
    if (changes.isEmpty())
        return;
    Q_EMIT outboxChanged();
    Q_EMIT outboxRowsChanged(changes);
}

bool QueueState::updateRequest(const QString &id, const std::function<void(QueuedRequest &)> &change)
{
    const auto found = std::find_if(m_outbox.cbegin(), m_outbox.cend(),
                                    [&](const QueuedRequest &request) { return request.id == id; });
    if (found == m_outbox.cend())
        return false;
    auto outbox = m_outbox;
    change(outbox[found - m_outbox.cbegin()]);
    setOutbox(outbox);
    return true;
}

std::optional<QueuedRequest> QueueState::request(const QString &id) const
{
    for (const auto &request : m_outbox) {
        if (request.id == id)
            return request;
    }
    return std::nullopt;
}

void QueueState::appendToOutbox(const QueuedRequest &request)
{
    auto outbox = m_outbox;
    outbox.append(request);
    setOutbox(outbox);
}

void QueueState::removeFromOutbox(const QString &id)
{
    auto outbox = m_outbox;
    outbox.removeIf([&id](const QueuedRequest &request) { return request.id == id; });
    setOutbox(outbox);
}

void QueueState::saveOutbox()
{
    UserDefaults::standard().setData(m_link.profileKey(RemoteKeys::outbox), QueuedRequest::encodeList(m_outbox));
}

void QueueState::saveSubmissions()
{
    UserDefaults::standard().setData(m_link.profileKey(RemoteKeys::submissions),
                                     QueuedRequest::encodeList(m_submissions));
}

void QueueState::removeSubmission(const QString &id)
{
    m_submissions.removeIf([&id](const QueuedRequest &request) { return request.id == id; });
    saveSubmissions();
}

void QueueState::markNeedsReview(const QString &reason, QueuedRequest request)
{
    if (this->request(request.id))
        return;
    request.status = QStringLiteral("Needs review: ") + reason;
    appendToOutbox(request);
}

bool QueueState::removableLocally(const QueuedRequest &request) const
{
    if (request.status.startsWith(QLatin1String("Needs review: This request left")))
        return true;
    if (request.revision || request.id == m_importing)
        return false;
    return std::none_of(m_submissions.cbegin(), m_submissions.cend(),
                        [&](const QueuedRequest &each) { return each.id == request.id; });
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
    // A real shared queue is bounded by what its clients may add; a longer one is not read.
    const auto fetched = array.size() <= snapshotLimit ? QueuedRequest::decodeList(array) : std::nullopt;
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

QCoro::Task<void> QueueState::syncQueue(bool force)
{
    if (!beginSync(force, m_link.connected(), m_link.paired()))
        co_return;
    QPointer<QueueState> self(this);
    // However the sync ends, it no longer runs.
    const auto ended = qScopeGuard([self] {
        if (self)
            self->endSync();
    });
    const QString endpoint = m_link.endpoint();
    // A sync for an address the client has since left changes nothing.
    const auto moved = [&] { return !self || self->m_link.endpoint() != endpoint; };

    try {
        const auto health = co_await m_link.request(QStringLiteral("/health"), std::nullopt, 8.0);
        if (moved())
            co_return;
        m_link.applyHealth(health);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            setQueueSyncMessage(syncFailureMessage(failure));
        co_return;
    }

    const QString build = m_link.bridgeBuild();
    if (!bridgeBuildAtLeast(build, 28)) {
        const QString message = QStringLiteral("Bridge build ") + build +
                                QStringLiteral(" needs an update for shared queues (28 or newer). Restart this "
                                               "computer\u2019s bridge when idle.");
        setQueueSyncMessage(message);
        auto requests = m_outbox;
        for (auto &request : requests) {
            if (!request.revision && !needsReview(request.status))
                request.status = message;
        }
        setOutbox(requests);
        co_return;
    }

    int failures = 0;
    const auto local = m_outbox;
    for (const auto &listed : local) {
        // Removed on this device or taken by the bridge while an earlier import waited: not sent.
        const auto found = this->request(listed.id);
        if (!found || found->revision)
            continue;
        const auto &request = *found;
        if (request.originBridgeID && !request.originBridgeID->isEmpty() && !m_link.bridgeID().isEmpty() &&
            *request.originBridgeID != m_link.bridgeID()) {
            updateRequest(request.id, [](QueuedRequest &entry) {
                entry.status = QStringLiteral("This request belongs to another computer. Reconnect its original "
                                              "bridge.");
            });
            continue;
        }
        m_importing = request.id;
        const auto imported = qScopeGuard([self] {
            if (self)
                self->m_importing.clear();
        });
        try {
            auto job = request.toJson();
            if (request.attachments && !request.attachments->isEmpty()) {
                co_await checkAttachmentSupport(*request.attachments);
                if (moved())
                    co_return;
                auto payloads = attachmentPayloads(*request.attachments);
                job.insert(QStringLiteral("attachments"), co_await payloads);
                if (moved())
                    co_return;
            }
            const QJsonObject body{{QStringLiteral("action"), QStringLiteral("import")}, {QStringLiteral("job"), job}};
            const auto reply = co_await m_link.request(QStringLiteral("/queue"), body, 10.0);
            if (moved())
                co_return;
            // A request leaves this device only when the bridge's reply lists it.
            if (!replyNames(reply, request.id) || !applyQueueSnapshot(reply, {request.id}))
                throw bridgeError(unconfirmedImport);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &failure) {
            if (moved())
                co_return;
            ++failures;
            const auto status = QStringLiteral("Not synced to this bridge: ") + describeError(failure);
            updateRequest(request.id, [&status](QueuedRequest &entry) {
                if (!entry.revision && !needsReview(entry.status))
                    entry.status = status;
            });
            if (endsImports(failure))
                break;
        }
    }

    try {
        const auto reply = co_await m_link.request(QStringLiteral("/queue"), std::nullopt, 10.0);
        if (moved() || !applyQueueSnapshot(reply, {}))
            co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &failure) {
        if (!moved())
            setQueueSyncMessage(syncFailureMessage(failure));
        co_return;
    }
    setQueueSyncedAt(m_clock.now());
    const auto unsynced =
        std::count_if(m_outbox.cbegin(), m_outbox.cend(), [](const QueuedRequest &r) { return !r.revision; });
    QString message = unsynced == 0 ? QStringLiteral("Queue synced with this bridge")
                                    : QStringLiteral("Shared queue synced \u00B7 %1 local %2 not synced")
                                          .arg(unsynced)
                                          .arg(unsynced == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
    if (failures > 0)
        message += QStringLiteral(" \u2014 see the request\u2019s status");
    setQueueSyncMessage(message);
}

QCoro::Task<void> QueueState::runQueuePump(CancellationToken token, std::function<QCoro::Task<void>()> alongside)
{
    QPointer<QueueState> self(this);
    while (self && !token.isCancelled()) {
        if (self->m_link.connected()) {
            co_await self->syncQueue(false);
            if (self)
                co_await alongside();
        }
        co_await requireAlive(self)->m_clock.sleep(1s, token);
    }
}

bool QueueState::beginSync(bool force, bool connected, bool paired)
{
    const auto now = m_clock.elapsed();
    const bool due = force || !m_lastSyncStart || now - *m_lastSyncStart >= 5s;
    if (!(connected || force) || m_syncing || !paired || !due)
        return false;
    m_syncing = true;
    m_lastSyncStart = now;
    return true;
}

void QueueState::startPump(std::function<QCoro::Task<void>()> alongside)
{
    m_pump.cancel();
    m_pump = TaskHandle::start([self = QPointer<QueueState>(this), alongside](CancellationToken token) {
        return requireAlive(self)->runQueuePump(token, alongside);
    });
}

void QueueState::stopWork()
{
    m_pump.cancel();
    m_pump = TaskHandle();
}
