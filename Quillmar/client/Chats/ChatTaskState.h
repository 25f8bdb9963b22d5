#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class ChatsState;
class QueueState;
struct QueuedRequest;

// What each chat of one bridge is doing, as its badge shows it: a running turn, a finished turn not
// yet read, and how many of the user's requests for it still wait in the queue.
class ChatTaskState : public QObject
{
    Q_OBJECT

public:
    // The first that holds: a running turn hides an unread completion until the turn ends.
    enum class Mark
    {
        None,
        Working,
        Completed,
    };

    ChatTaskState(const ChatsState &chats, const QueueState &queue, QObject *parent = nullptr);

    Mark mark(const QString &thread) const;
    int queuedCount(const QString &thread) const;

    // Whether a request waits in the queue for its chat: steering text joins a running turn, and a
    // request that left the bridge's queue is only kept here for its unsent edit.
    static bool countsAsQueued(const QueuedRequest &request);
    static QString markLabel(Mark mark);
    static QString markToolTip(Mark mark);
    static QString queuedLabel(int count);
    static QString queuedToolTip(int count);

Q_SIGNALS:
    // The mark or the count of these chats changed.
    void threadsChanged(const QSet<QString> &threads);

private:
    void runningChanged();
    void unreadChanged();
    void outboxChanged();

    QPointer<const ChatsState> m_chats;
    QPointer<const QueueState> m_queue;
    // The state last reported, so that a change names only the chats it touches.
    QSet<QString> m_running;
    QSet<QString> m_unread;
    QHash<QString, int> m_counts;
};
