#include "Fleet/FleetChatList.h"

#include "Chats/ChatsState.h"

#include <algorithm>

namespace {
bool sortsBefore(double timeA, const HostedChat &a, double timeB, const HostedChat &b)
{
    if (timeA != timeB)
        return timeA > timeB;
    // Scalar values, not UTF-16 units, so that characters beyond the basic plane order as in any other text.
    return a.id().normalized(QString::NormalizationForm_C).toUcs4() >
           b.id().normalized(QString::NormalizationForm_C).toUcs4();
}
} // namespace

void FleetChatList::addClient(const QString &host, const ChatsState &chats)
{
    m_clients.insert(host, &chats);
    connect(&chats, &ChatsState::chatsReplaced, this, [this, host] { replaceChats(host); });
    connect(&chats, &ChatsState::chatChanged, this, [this, host](const Chat &chat) { updateChat(host, chat); });
    connect(&chats, &ChatsState::chatActivityRaised, this,
            [this, host](const QString &thread) { raiseActivity(host, thread); });
    replaceChats(host);
}

void FleetChatList::removeClient(const QString &host)
{
    if (const auto *chats = m_clients.take(host))
        disconnect(chats, nullptr, this, nullptr);
    // From the end, one removal per run of the machine's rows.
    for (auto last = m_chats.size() - 1; last >= 0; --last) {
        if (m_chats.at(last).host != host)
            continue;
        auto first = last;
        while (first > 0 && m_chats.at(first - 1).host == host)
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_chats.remove(first, last - first + 1);
        m_times.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
}

bool FleetChatList::isMoreRecent(const HostedChat &a, const HostedChat &b) const
{
    return sortsBefore(activity(a), a, activity(b), b);
}

int FleetChatList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_chats.size());
}

QVariant FleetChatList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &hosted = m_chats.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return hosted.chat.title;
    case HostedIDRole:
        return hosted.id();
    case HostRole:
        return hosted.host;
    case ActivityRole:
        return m_times.at(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> FleetChatList::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(HostedIDRole, "hostedID");
    names.insert(HostRole, "host");
    names.insert(ActivityRole, "activity");
    return names;
}

double FleetChatList::activity(const HostedChat &hosted) const
{
    const auto *client = m_clients.value(hosted.host);
    return std::max(hosted.chat.updatedAt, client ? client->chatActivity().value(hosted.chat.id, 0.0) : 0.0);
}

qsizetype FleetChatList::placeFor(double time, const HostedChat &hosted, qsizetype skip) const
{
    const auto at = [skip](qsizetype index) { return skip >= 0 && index >= skip ? index + 1 : index; };
    qsizetype low = 0;
    qsizetype high = m_chats.size() - (skip >= 0 ? 1 : 0);
    while (low < high) {
        const auto middle = low + (high - low) / 2;
        if (sortsBefore(time, hosted, m_times.at(at(middle)), m_chats.at(at(middle))))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

qsizetype FleetChatList::rowOf(const QString &host, const QString &id) const
{
    const auto found = std::find_if(m_chats.cbegin(), m_chats.cend(), [&](const HostedChat &hosted) {
        return hosted.chat.id == id && hosted.host == host;
    });
    return found == m_chats.cend() ? -1 : found - m_chats.cbegin();
}

void FleetChatList::replaceChats(const QString &host)
{
    const auto &fresh = m_clients.value(host)->chats();
    // How many chats of each id the new list holds that no row shows yet.
    QHash<QString, qsizetype> unlisted;
    for (const auto &chat : fresh)
        ++unlisted[chat.id];
    for (auto row = m_chats.size() - 1; row >= 0; --row) {
        const auto &hosted = m_chats.at(row);
        if (hosted.host != host)
            continue;
        const auto count = unlisted.find(hosted.chat.id);
        if (count != unlisted.end() && *count > 0) {
            --*count;
        } else {
            beginRemoveRows({}, int(row), int(row));
            m_chats.removeAt(row);
            m_times.removeAt(row);
            endRemoveRows();
        }
    }
    for (const auto &chat : fresh) {
        auto &count = unlisted[chat.id];
        if (count > 0) {
            --count;
            insertChat({chat, host});
        } else {
            updateChat(host, chat);
        }
    }
}

void FleetChatList::insertChat(const HostedChat &hosted)
{
    const double time = activity(hosted);
    const auto row = placeFor(time, hosted);
    beginInsertRows({}, int(row), int(row));
    m_chats.insert(row, hosted);
    m_times.insert(row, time);
    endInsertRows();
}

void FleetChatList::updateChat(const QString &host, const Chat &chat)
{
    const auto row = rowOf(host, chat.id);
    if (row < 0)
        return;
    const HostedChat hosted{chat, host};
    const double time = activity(hosted);
    if (m_chats.at(row) == hosted && m_times.at(row) == time)
        return;
    m_chats[row] = hosted;
    m_times[row] = time;
    Q_EMIT dataChanged(index(int(row)), index(int(row)));
    reposition(row);
}

void FleetChatList::raiseActivity(const QString &host, const QString &id)
{
    const auto row = rowOf(host, id);
    if (row < 0)
        return;
    const double time = activity(m_chats.at(row));
    if (m_times.at(row) == time)
        return;
    m_times[row] = time;
    Q_EMIT dataChanged(index(int(row)), index(int(row)), {ActivityRole});
    reposition(row);
}

void FleetChatList::reposition(qsizetype row)
{
    const auto target = placeFor(m_times.at(row), m_chats.at(row), row);
    if (target == row)
        return;
    beginMoveRows({}, int(row), int(row), {}, int(target > row ? target + 1 : target));
    m_chats.move(row, target);
    m_times.move(row, target);
    endMoveRows();
}
