#pragma once

#include "Core/Async.h"
#include "Queue/QueueSnapshotCursor.h"
#include "Queue/QueuedRequest.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class BridgeLink;

// The request queue of one bridge as this device holds it: the outbox (requests not yet accepted by
// the bridge and the mirror of its shared queue), the state of the sync, and the sync itself with the
// pump that runs it.
class QueueState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QueuedRequest> outbox READ outbox NOTIFY outboxChanged)
    Q_PROPERTY(QString queueSyncMessage READ queueSyncMessage NOTIFY queueSyncMessageChanged)
    Q_PROPERTY(std::optional<QDateTime> queueSyncedAt READ queueSyncedAt NOTIFY queueSyncedAtChanged)

public:
    // Registers its snapshot handler with the client and restores the stored queue.
    explicit QueueState(BridgeLink &link);
    ~QueueState() override;

    const QList<QueuedRequest> &outbox() const { return m_outbox; }
    // Replaces the outbox and stores it.
    void setOutbox(const QList<QueuedRequest> &outbox);
    // Changes the request with this id in place and stores the outbox; false when there is none.
    bool updateRequest(const QString &id, const std::function<void(QueuedRequest &)> &change);
    void saveOutbox();

    const QString &queueSyncMessage() const { return m_queueSyncMessage; }
    void setQueueSyncMessage(const QString &message);
    const std::optional<QDateTime> &queueSyncedAt() const { return m_queueSyncedAt; }
    void setQueueSyncedAt(const QDateTime &time);

    // A queue snapshot ("queue", "queueEpoch", "queueRevision") merged with the requests kept here;
    // false when the reply holds no readable queue, which changes nothing but the sync message.
    bool applyQueueSnapshot(const QJsonObject &reply, const QSet<QString> &justImported);
    // Whether the reply's queue holds the request: only then has the bridge taken it over.
    static bool replyNames(const QJsonObject &reply, const QString &id);

    // Whether a sync may start now; when it may, the sync counts as running until endSync().
    bool beginSync(bool force, bool connected, bool paired, const QDateTime &now);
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

Q_SIGNALS:
    void outboxChanged();
    void queueSyncMessageChanged();
    void queueSyncedAtChanged();

private:
    void restore();

    BridgeLink &m_link;
    QList<QueuedRequest> m_outbox;
    TaskHandle m_pump;
    QString m_queueSyncMessage = QStringLiteral("Not synced yet");
    std::optional<QDateTime> m_queueSyncedAt;
    QueueSnapshotCursor m_cursor;
    bool m_syncing = false;
    QDateTime m_lastSyncStart; // invalid: the distant past
};
