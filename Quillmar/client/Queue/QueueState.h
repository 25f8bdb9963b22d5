#pragma once

#include "Chats/Chat.h"
#include "Chats/ChatAttachment.h"
#include "Core/Async.h"
#include "Queue/QueueSnapshotCursor.h"
#include "Queue/QueuedRequest.h"
#include "Queue/RowChanges.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class BridgeLink;
class ChatsState;
class Clock;

// The row changes that turn one outbox into the next: removals from the last row up, then inserts and
// changes in the new order; a reset when requests kept in both changed their order.
QList<OutboxChange> outboxChanges(const QList<QueuedRequest> &before, const QList<QueuedRequest> &after);

// The request queue of one bridge as this device holds it: the outbox (requests not yet accepted by
// the bridge and the mirror of its shared queue), the submissions in flight, the state of the sync, the
// sync itself with the pump that runs it, and the operations that send, steer and change requests.
class QueueState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QueuedRequest> outbox READ outbox NOTIFY outboxChanged)
    Q_PROPERTY(QString queueSyncMessage READ queueSyncMessage NOTIFY queueSyncMessageChanged)
    Q_PROPERTY(std::optional<QDateTime> queueSyncedAt READ queueSyncedAt NOTIFY queueSyncedAtChanged)

public:
    // Registers its snapshot handler with the client and restores the stored queue. Sync spacing and
    // the pump's beat run on `clock`.
    QueueState(BridgeLink &link, Clock &clock);
    ~QueueState() override;

    // The chats whose requests it sends; set once by the client's parts, before any submission.
    void attachChats(ChatsState &chats) { m_chats = &chats; }

    // The outbox holds at most this many requests before a new one is refused.
    static constexpr qsizetype queueLimit = 500;

    const QList<QueuedRequest> &outbox() const { return m_outbox; }
    // Replaces the outbox and stores it.
    void setOutbox(const QList<QueuedRequest> &outbox);
    // Changes the request with this id in place and stores the outbox; false when there is none.
    bool updateRequest(const QString &id, const std::function<void(QueuedRequest &)> &change);
    std::optional<QueuedRequest> request(const QString &id) const;
    void saveOutbox();

    // Requests whose submission or running-turn update is on its way; stored, never shown.
    const QList<QueuedRequest> &submissions() const { return m_submissions; }
    void saveSubmissions();
    // The request waits for the user's decision: its status says why, and it is kept in the outbox
    // unless the outbox already has it.
    void markNeedsReview(const QString &reason, QueuedRequest request);

    const QString &queueSyncMessage() const { return m_queueSyncMessage; }
    void setQueueSyncMessage(const QString &message);
    const std::optional<QDateTime> &queueSyncedAt() const { return m_queueSyncedAt; }
    void setQueueSyncedAt(const QDateTime &time);

    // A queue snapshot ("queue", "queueEpoch", "queueRevision") merged with the requests kept here;
    // false when the reply holds no readable queue, which changes nothing but the sync message.
    bool applyQueueSnapshot(const QJsonObject &reply, const QSet<QString> &justImported);
    // Whether the reply's queue holds the request: only then has the bridge taken it over.
    static bool replyNames(const QJsonObject &reply, const QString &id);

    // Whether a sync may start now (on the clock's monotonic time); when it may, the sync counts as
    // running until endSync().
    bool beginSync(bool force, bool connected, bool paired);
    void endSync() { m_syncing = false; }

    // Imports the requests only this device holds, then mirrors the bridge's shared queue. Runs at most
    // every 5 seconds unless forced, and only while connected (or forced) and paired.
    QCoro::Task<void> syncQueue(bool force);
    // Syncs every second while connected, each time followed by `alongside` (work of other parts that
    // shares the beat), until the token is cancelled.
    QCoro::Task<void> runQueuePump(CancellationToken token, std::function<QCoro::Task<void>()> alongside);

    // The queue's background work: the pump.
    void startPump(std::function<QCoro::Task<void>()> alongside);
    void stopWork();

    // Forgets the cursor of the previous bridge's snapshots.
    void resetForNewBridge() { m_cursor = QueueSnapshotCursor(); }

    // ---- Sending ----
    // A new request of the chat (else the selected chat, else a new one) handed to the bridge, or kept on
    // this device until the sync delivers it. Returns normally whenever the message is safe.
    QCoro::Task<void> submit(QString text, std::optional<Chat> chat, QList<ChatAttachment> attachments);
    // Adds the text to the chat's running turn; returns normally only when the bridge took it.
    QCoro::Task<void> steer(QString text, Chat chat, QString expectedTurn, QList<ChatAttachment> attachments);
    // Refuses attachments that the bridge's build cannot take; asks the bridge only when there are some.
    QCoro::Task<void> checkAttachmentSupport(QList<ChatAttachment> attachments);
    // The request-body form of the attachments, read and encoded off the main thread. A stored copy
    // that cannot be read fails, naming the file: the message never leaves without it.
    static QCoro::Task<QJsonArray> attachmentPayloads(QList<ChatAttachment> attachments);

    // ---- Queue actions ----
    QCoro::Task<void> changeQueuedRequest(QString id, QString action, std::optional<QString> text = std::nullopt,
                                          std::optional<qint64> revision = std::nullopt);
    QCoro::Task<void> retryQueuedRequest(QString id);
    QCoro::Task<void> removeSyncedQueuedRequest(QString id);
    // Removes through the bridge, or on this device alone what the bridge cannot hold or deliver meanwhile.
    void removeQueuedRequest(const QString &id);
    // The same, awaited: raises the refusal, this device's (also the client's error text) or the bridge's.
    QCoro::Task<void> tryRemoveQueuedRequest(QString id);
    QCoro::Task<void> beginEditingQueuedRequest(QString id);
    void updateQueuedEditDraft(const QString &id, const QString &text);
    QCoro::Task<void> saveQueuedEdit(QString id);
    void cancelQueuedEdit(const QString &id);
    QCoro::Task<void> resumeQueuedRequest(QString id, QueuedRequest asLeft);

    // Whether the request may be removed on this device alone: it left the shared queue with an unsent
    // edit, or it exists only here and no submission or import carries it.
    bool removableLocally(const QueuedRequest &request) const;

Q_SIGNALS:
    void outboxChanged();
    // Follows every outboxChanged: which rows changed.
    void outboxRowsChanged(const QList<OutboxChange> &changes);
    void queueSyncMessageChanged();
    void queueSyncedAtChanged();

private:
    void restore();
    void appendToOutbox(const QueuedRequest &request);
    void removeFromOutbox(const QString &id);
    void removeSubmission(const QString &id);

    BridgeLink &m_link;
    Clock &m_clock;
    ChatsState *m_chats = nullptr;
    QList<QueuedRequest> m_outbox;
    QList<QueuedRequest> m_submissions;
    TaskHandle m_pump;
    QString m_queueSyncMessage = QStringLiteral("Not synced yet");
    std::optional<QDateTime> m_queueSyncedAt;
    QueueSnapshotCursor m_cursor;
    bool m_syncing = false;
    // The request a running import carries.
    QString m_importing;
    // On the clock's monotonic time; none: the distant past.
    std::optional<std::chrono::milliseconds> m_lastSyncStart;
};
