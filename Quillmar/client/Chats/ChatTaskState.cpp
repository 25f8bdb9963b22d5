#include "Chats/ChatTaskState.h"

#include "Chats/ChatsState.h"
#include "Queue/QueueState.h"

namespace {
QHash<QString, int> countQueued(const QList<QueuedRequest> &outbox)
{
    QHash<QString, int> counts;
    for (const auto &request : outbox) {
        if (ChatTaskState::countsAsQueued(request))
            ++counts[request.thread];
    }
    return counts;
}

QSet<QString> keySet(const QHash<QString, QString> &map)
{
    return QSet<QString>(map.keyBegin(), map.keyEnd());
}

// The members of either set that are not in both.
QSet<QString> difference(const QSet<QString> &before, const QSet<QString> &after)
{
    return (before - after) | (after - before);
}
} // namespace

ChatTaskState::ChatTaskState(const ChatsState &chats, const QueueState &queue, QObject *parent)
    : QObject(parent), m_chats(&chats), m_queue(&queue), m_running(chats.runningChatIDs()),
      m_unread(keySet(chats.unreadCompletions())), m_counts(countQueued(queue.outbox()))
{
    connect(&chats, &ChatsState::runningChatIDsChanged, this, &ChatTaskState::runningChanged);
    connect(&chats, &ChatsState::unreadCompletionsChanged, this, &ChatTaskState::unreadChanged);
    connect(&queue, &QueueState::outboxChanged, this, &ChatTaskState::outboxChanged);
}

ChatTaskState::Mark ChatTaskState::mark(const QString &thread) const
{
    if (m_running.contains(thread))
        return Mark::Working;
    if (m_unread.contains(thread))
        return Mark::Completed;
    return Mark::None;
}

int ChatTaskState::queuedCount(const QString &thread) const
{
    return m_counts.value(thread, 0);
}

bool ChatTaskState::countsAsQueued(const QueuedRequest &request)
{
    return request.delivery != QLatin1String("steer") &&
           !request.status.startsWith(QLatin1String("Needs review: This request left"));
}

QString ChatTaskState::markLabel(Mark mark)
{
    switch (mark) {
    case Mark::Working:
        return QStringLiteral("Working");
    case Mark::Completed:
        return QStringLiteral("Task completed, unread");
    case Mark::None:
        break;
    }
    return {};
}

QString ChatTaskState::markToolTip(Mark mark)
{
    if (mark == Mark::Completed)
        return QStringLiteral("Task completed. Open this chat to clear the indicator on all connected apps.");
    return {};
}

QString ChatTaskState::queuedLabel(int count)
{
    return QStringLiteral("%1 queued %2 for this chat")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
}

QString ChatTaskState::queuedToolTip(int count)
{
    return QStringLiteral("%1 pending %2 in Queue. This clears when sent or removed; opening the chat does not clear it.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("request") : QStringLiteral("requests"));
}

void ChatTaskState::runningChanged()
{
    auto running = m_chats->runningChatIDs();
    const auto changed = difference(m_running, running);
    m_running = std::move(running);
    if (!changed.isEmpty())
        Q_EMIT threadsChanged(changed);
}

void ChatTaskState::unreadChanged()
{
    auto unread = keySet(m_chats->unreadCompletions());
    const auto changed = difference(m_unread, unread);
    m_unread = std::move(unread);
    if (!changed.isEmpty())
        Q_EMIT threadsChanged(changed);
}

void ChatTaskState::outboxChanged()
{
    auto counts = countQueued(m_queue->outbox());
    QSet<QString> changed;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        if (m_counts.value(count.key(), 0) != count.value())
            changed.insert(count.key());
    }
    for (auto count = m_counts.cbegin(); count != m_counts.cend(); ++count) {
        if (!counts.contains(count.key()))
            changed.insert(count.key());
    }
    m_counts = std::move(counts);
    if (!changed.isEmpty())
        Q_EMIT threadsChanged(changed);
}
