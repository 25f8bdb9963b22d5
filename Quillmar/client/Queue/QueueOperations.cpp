// The queue's operations: submitting a message, steering a running turn, the attachment build check and
// the queue actions with the edits of a queued request.

#include "BridgeClient/BridgeLink.h"
#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BuildGate.h"
#include "Chats/ChatsState.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"
#include "Core/ShownText.h"
#include "Projects/ProjectReference.h"
#include "Queue/QueueState.h"

#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <variant>

namespace {
// A bridge's sentence is shown as it came, up to this length.
constexpr qsizetype messageLimit = 500;

const QString notChangeable = QStringLiteral("Connect and sync this request before changing it.");

bool failsOriginCheck(const std::optional<QString> &origin, const QString &bridgeID)
{
    return origin && !origin->isEmpty() && !bridgeID.isEmpty() && *origin != bridgeID;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

QString replyMessage(const QJsonObject &reply)
{
    return cappedText(jsonString(reply, u"message").value_or(QString()), messageLimit);
}

double unixSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

// The HTTP status of a refused request; 0 for a failure that carries none.
int refusalStatus(const std::exception &failure)
{
    const auto *error = dynamic_cast<const QuillmarError *>(&failure);
    if (!error || error->domain() == networkErrorDomain)
        return 0;
    return error->code();
}

// Runs a queue action that nobody waits for; its failure has been handled by a forced sync already.
QCoro::Task<void> withoutReport(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        // The action's failure ran a forced sync; the queue shows what the bridge holds.
    }
}
} // namespace

QCoro::Task<QJsonArray> QueueState::attachmentPayloads(QList<ChatAttachment> attachments)
{
    if (attachments.isEmpty())
        co_return QJsonArray();
    // Reading and encoding up to several megabytes stays off the main thread.
    auto future = QtConcurrent::run([attachments]() -> std::variant<QJsonArray, QString> {
        QJsonArray payloads;
        for (const auto &attachment : attachments) {
            const auto data = ChatAttachment::storedData(attachment.id, attachment.filename);
            if (!data) {
                return attachment.filename
                           ? QStringLiteral("The attached file \u201C%1\u201D is no longer stored on this computer. "
                                            "Attach it again; your draft is kept.")
                                 .arg(*attachment.filename)
                           : QStringLiteral("An attached photo is no longer stored on this computer. Attach it "
                                            "again; your draft is kept.");
            }
            auto payload = attachment.toJson();
            payload.insert(QStringLiteral("data"), QString::fromLatin1(data->toBase64()));
            payloads.append(payload);
        }
        return payloads;
    });
    auto result = co_await future;
    if (const auto *missing = std::get_if<QString>(&result))
        throw bridgeError(*missing);
    co_return std::get<QJsonArray>(result);
}

QCoro::Task<void> QueueState::checkAttachmentSupport(QList<ChatAttachment> attachments)
{
    if (attachments.isEmpty())
        co_return;
    QPointer<QueueState> self(this);
    const auto health = co_await m_link.request(QStringLiteral("/health"));
    requireAlive(self);
    m_link.setBridgeBuild(jsonString(health, u"build").value_or(QString()));
    const bool files = std::any_of(attachments.cbegin(), attachments.cend(),
                                   [](const ChatAttachment &attachment) { return attachment.filename.has_value(); });
    const int needed = files ? 42 : 41;
    if (bridgeBuildAtLeast(m_link.bridgeBuild(), needed))
        co_return;
    throw bridgeError(
        QStringLiteral("Update this bridge to build %1 before sending these attachments. Your draft is kept.")
            .arg(needed));
}

QCoro::Task<void> QueueState::submit(QString text, std::optional<Chat> chat, QList<ChatAttachment> attachments)
{
    Q_ASSERT(m_chats);
    QPointer<QueueState> self(this);
    if (isBlank(text) && attachments.isEmpty())
        co_return;
    if (!chat && !m_chats->selected()) {
        co_await m_chats->startThread();
        requireAlive(self);
    }
    const auto target = chat ? chat : m_chats->selected();
    if (!target)
        co_return;
    if (failsOriginCheck(target->originBridgeID, m_link.bridgeID()))
        throw bridgeError(QStringLiteral(
            "This project belongs to a different computer. Reconnect its original bridge before sending."));
    if (!ProjectReference::findLinks(text).isEmpty()) {
        if (const auto hook = m_link.projectReferenceHook()) {
            co_await hook(target->id, text);
            requireAlive(self);
        }
    }
    co_await checkAttachmentSupport(attachments);
    requireAlive(self);
    if (m_outbox.size() >= queueLimit)
        throw bridgeError(QStringLiteral("The queue is full."));

    QueuedRequest request;
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.thread = target->id;
    request.project = target->cwd;
    request.title = target->title;
    request.text = text;
    request.status = QStringLiteral("Waiting to sync with bridge");
    request.created = m_clock.now();
    if (!attachments.isEmpty())
        request.attachments = attachments;
    if (target->originBridgeID)
        request.originBridgeID = target->originBridgeID;
    else if (!m_link.bridgeID().isEmpty())
        request.originBridgeID = m_link.bridgeID();
    const QString id = request.id;

    // A project's requests keep their order: an older one still on this device goes first.
    const auto olderLocal = [this, project = target->cwd] {
        return std::any_of(m_outbox.cbegin(), m_outbox.cend(),
                           [&](const QueuedRequest &each) { return each.project == project && !each.revision; });
    };
    if (olderLocal()) {
        co_await syncQueue(true);
        requireAlive(self);
        if (olderLocal()) {
            appendToOutbox(request);
            co_return;
        }
    }

    auto reading = attachmentPayloads(attachments);
    const auto payloads = co_await reading;
    requireAlive(self);
    m_submissions.append(request);
    saveSubmissions();
    const QJsonObject body{{QStringLiteral("id"), id},
                           {QStringLiteral("threadId"), target->id},
                           {QStringLiteral("project"), target->cwd},
                           {QStringLiteral("title"), target->title},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("attachments"), payloads},
                           {QStringLiteral("originBridgeID"), request.originBridgeID.value_or(QString())}};
    QJsonObject reply;
    std::optional<QString> failure;
    try {
        reply = co_await m_link.request(QStringLiteral("/queue/submit"), body);
    } catch (const CancellationError &) {
        // Left in the stored submissions: the next start recovers it.
        throw;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    requireAlive(self);
    if (failure) {
        if (!this->request(id))
            appendToOutbox(request);
        m_link.setConnectionMessage(QStringLiteral("Request saved on this device until it can sync with the bridge. ") +
                                    *failure);
        removeSubmission(id);
        co_return;
    }

    m_chats->recordChatActivity(target->id, jsonDouble(reply, u"activityAt").value_or(unixSeconds(m_clock.now())));
    if (const auto build = jsonString(reply, u"bridgeBuild"))
        m_link.setBridgeBuild(*build);
    const auto status = jsonString(reply, u"status").value_or(QString());
    if (status == u"accepted") {
        const auto turn = jsonObject(reply, u"turn").value_or(QJsonObject()).value(u"id").toString();
        m_chats->setActiveTurn(target->id, turn.isEmpty() ? std::nullopt : std::optional(turn));
        removeFromOutbox(id);
    } else {
        const auto message = replyMessage(reply);
        if (status == u"review")
            request.status = QStringLiteral("Needs review: ") + message;
        else
            request.status = message.isEmpty() ? QStringLiteral("Waiting for this bridge") : message;
        if (!this->request(id))
            appendToOutbox(request);
    }
    if (reply.contains(u"queue"))
        applyQueueSnapshot(reply, {id});
    co_await syncQueue(true);
    requireAlive(self);
    if (m_chats->selected() && m_chats->selected()->id == target->id) {
        try {
            co_await m_chats->loadTurns(target->id, false);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // The rows come with the chat's events too.
        }
        requireAlive(self);
    }
    removeSubmission(id);
}

QCoro::Task<void> QueueState::steer(QString text, Chat chat, QString expectedTurn, QList<ChatAttachment> attachments)
{
    Q_ASSERT(m_chats);
    QPointer<QueueState> self(this);
    if (failsOriginCheck(chat.originBridgeID, m_link.bridgeID()))
        throw bridgeError(QStringLiteral("Reconnect this chat\u2019s original bridge before sending."));
    if ((isBlank(text) && attachments.isEmpty()) || expectedTurn.isEmpty())
        throw bridgeError(QStringLiteral("Select a running chat and enter additional information."));
    if (!ProjectReference::findLinks(text).isEmpty()) {
        if (const auto hook = m_link.projectReferenceHook()) {
            co_await hook(chat.id, text);
            requireAlive(self);
        }
    }
    const bool unresolved = std::any_of(m_outbox.cbegin(), m_outbox.cend(), [&](const QueuedRequest &each) {
        return each.thread == chat.id && each.delivery == QLatin1String("steer") && needsReview(each.status);
    });
    if (unresolved)
        throw bridgeError(QStringLiteral("Check the earlier active-turn update in Queue before sending another one."));

    QueuedRequest request;
    request.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.thread = chat.id;
    request.project = chat.cwd;
    request.title = chat.title;
    request.text = text;
    request.status = QStringLiteral("Sending additional information\u2026");
    request.created = m_clock.now();
    if (!attachments.isEmpty())
        request.attachments = attachments;
    request.delivery = QStringLiteral("steer");
    request.expectedTurnID = expectedTurn;
    const QString id = request.id;

    co_await checkAttachmentSupport(attachments);
    requireAlive(self);
    auto reading = attachmentPayloads(attachments);
    const auto payloads = co_await reading;
    requireAlive(self);
    m_submissions.append(request);
    saveSubmissions();
    const QJsonObject body{{QStringLiteral("id"), id},
                           {QStringLiteral("threadId"), chat.id},
                           {QStringLiteral("project"), chat.cwd},
                           {QStringLiteral("expectedTurnId"), expectedTurn},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("attachments"), payloads}};
    QJsonObject reply;
    std::exception_ptr failure;
    int status = 0;
    try {
        reply = co_await m_link.request(QStringLiteral("/queue/steer"), body);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        failure = std::current_exception();
        status = refusalStatus(error);
    }
    requireAlive(self);
    if (failure) {
        removeSubmission(id);
        if (status == 404)
            throw bridgeError(QStringLiteral("Update and restart the bridge to build 26 or later to add information "
                                             "to running work. Your draft is unchanged."));
        if (status >= 400 && status <= 499)
            std::rethrow_exception(failure);
        markNeedsReview(QStringLiteral("Delivery is uncertain. Check the chat before resending this update."), request);
        throw bridgeError(QStringLiteral("Delivery is uncertain. Your text is saved in Queue for review and will not "
                                         "be retried automatically."));
    }

    const auto outcome = jsonString(reply, u"status").value_or(QString());
    if (outcome == u"accepted") {
        m_chats->recordChatActivity(chat.id, jsonDouble(reply, u"activityAt").value_or(unixSeconds(m_clock.now())));
        m_chats->timelines().upsert(Entry{id,
                                          QStringLiteral("ACTIVITY"),
                                          QStringLiteral("Additional information sent to the current turn."),
                                          {},
                                          {}},
                                    chat.id);
        m_chats->publishTimeline(chat.id);
        if (m_chats->selected() && m_chats->selected()->id == chat.id) {
            try {
                co_await m_chats->loadTurns(chat.id, false);
            } catch (const CancellationError &) {
                throw;
            } catch (const std::exception &) {
                // The rows come with the chat's events too.
            }
            requireAlive(self);
        }
        removeSubmission(id);
        co_return;
    }
    removeSubmission(id);
    auto message = replyMessage(reply);
    if (outcome == u"review") {
        // An empty reason would leave the user with neither an explanation nor a next step.
        if (isBlank(message))
            message = QStringLiteral("The bridge is holding this update for review. Check the chat before "
                                     "resending it.");
        markNeedsReview(message, request);
        throw bridgeError(message);
    }
    throw bridgeError(isBlank(message)
                          ? QStringLiteral("The current turn could not accept this update. Your draft is unchanged.")
                          : message);
}

QCoro::Task<void> QueueState::changeQueuedRequest(QString id, QString action, std::optional<QString> text,
                                                  std::optional<qint64> revision)
{
    QPointer<QueueState> self(this);
    const auto found = request(id);
    if (!found)
        throw bridgeError(notChangeable);
    if (!revision)
        revision = found->revision;
    if (!revision)
        throw bridgeError(notChangeable);
    QJsonObject body{
        {QStringLiteral("id"), id}, {QStringLiteral("action"), action}, {QStringLiteral("revision"), *revision}};
    if (text)
        body.insert(QStringLiteral("text"), *text);
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_link.request(QStringLiteral("/queue"), body, 15.0);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    requireAlive(self);
    if (failure) {
        co_await syncQueue(true);
        std::rethrow_exception(failure);
    }
    if (action == u"remove")
        removeFromOutbox(id);
    applyQueueSnapshot(reply, {});
}

QCoro::Task<void> QueueState::retryQueuedRequest(QString id)
{
    co_await changeQueuedRequest(id, QStringLiteral("retry"));
}

QCoro::Task<void> QueueState::removeSyncedQueuedRequest(QString id)
{
    co_await changeQueuedRequest(id, QStringLiteral("remove"));
}

void QueueState::removeQueuedRequest(const QString &id)
{
    detach(withoutReport(tryRemoveQueuedRequest(id)));
}

QCoro::Task<void> QueueState::tryRemoveQueuedRequest(QString id)
{
    const auto found = request(id);
    if (found && removableLocally(*found)) {
        removeFromOutbox(id);
        co_return;
    }
    if (found && found->revision) {
        co_await removeSyncedQueuedRequest(id);
        co_return;
    }
    const QString refusal = QStringLiteral(
        "Connect and sync this request before removing it; its delivery may already be in progress on the bridge.");
    m_link.setError(refusal);
    throw bridgeError(refusal);
}

QCoro::Task<void> QueueState::beginEditingQueuedRequest(QString id)
{
    QPointer<QueueState> self(this);
    const auto found = request(id);
    if (!found || found->status == QStringLiteral("Sending\u2026") ||
        found->status == QStringLiteral("Saving edit\u2026") || needsReview(found->status))
        throw bridgeError(QStringLiteral("This request cannot be edited while sending or awaiting review."));
    co_await changeQueuedRequest(id, QStringLiteral("pause"));
    requireAlive(self);
    if (!request(id))
        throw bridgeError(QStringLiteral("This request is no longer queued."));
    updateRequest(id, [](QueuedRequest &entry) {
        if (!entry.editDraft)
            entry.editDraft = entry.text;
        entry.editBaseRevision = entry.revision;
    });
}

void QueueState::updateQueuedEditDraft(const QString &id, const QString &text)
{
    const auto found = request(id);
    if (!found || !found->editDraft)
        return;
    updateRequest(id, [&text](QueuedRequest &entry) { entry.editDraft = text; });
}

QCoro::Task<void> QueueState::saveQueuedEdit(QString id)
{
    QPointer<QueueState> self(this);
    const auto found = request(id);
    if (!found || !hasSavableEdit(*found))
        throw bridgeError(QStringLiteral("Enter a message or keep an attached photo."));
    co_await changeQueuedRequest(id, QStringLiteral("edit"), *found->editDraft, found->editBaseRevision);
    requireAlive(self);
    updateRequest(id, [](QueuedRequest &entry) {
        entry.editDraft.reset();
        entry.editBaseRevision.reset();
    });
}

void QueueState::cancelQueuedEdit(const QString &id)
{
    if (const auto found = request(id))
        detach(withoutReport(resumeQueuedRequest(id, *found)));
}

QCoro::Task<void> QueueState::resumeQueuedRequest(QString id, QueuedRequest asLeft)
{
    QPointer<QueueState> self(this);
    co_await changeQueuedRequest(id, QStringLiteral("resume"), std::nullopt, asLeft.editBaseRevision);
    requireAlive(self);
    updateRequest(id, [](QueuedRequest &entry) {
        entry.editDraft.reset();
        entry.editBaseRevision.reset();
    });
}
