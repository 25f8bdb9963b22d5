#include "Chats/ChatListModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatTaskState.h"
#include "Chats/ChatsState.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"
#include "Queue/QueueState.h"

const QString ChatListModel::showRemovedKey = QStringLiteral("show-removed-chats");

ChatListModel::ChatListModel(BridgeFleet &fleet, QObject *parent) : QSortFilterProxyModel(parent), m_fleet(fleet)
{
    readShowRemoved();
    watchHosts();
    setSourceModel(&fleet.chatList());
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ChatListModel::watchHosts);
    connect(&fleet, &BridgeFleet::chatsChanged, this, &ChatListModel::preferencesChanged);
    // The project thread lists switch the same setting.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == showRemovedKey)
            readShowRemoved();
    });
}

ChatListModel::~ChatListModel() = default;

void ChatListModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    invalidateFilter();
    Q_EMIT searchChanged();
}

void ChatListModel::setShowRemoved(bool show)
{
    if (UserDefaults::standard().boolFor(showRemovedKey) != show)
        UserDefaults::standard().setBool(showRemovedKey, show);
    // The store tells every list; this one follows at once in case it does not.
    readShowRemoved();
}

void ChatListModel::readShowRemoved()
{
    const bool show = UserDefaults::standard().boolFor(showRemovedKey);
    if (m_showRemoved == show)
        return;
    m_showRemoved = show;
    invalidateFilter();
    Q_EMIT showRemovedChanged();
}

int ChatListModel::rowOf(const QString &hostedID) const
{
    const auto &chats = m_fleet.allChats();
    for (int row = 0; row < chats.size(); ++row) {
        if (chats.at(row).id() == hostedID)
            return mapFromSource(sourceModel()->index(row, 0)).row();
    }
    return -1;
}

const HostedChat &ChatListModel::chatAt(int row) const
{
    return m_fleet.allChats().at(mapToSource(index(row, 0)).row());
}

BridgeClient *ChatListModel::client(const QString &host) const
{
    const auto found = m_hosts.constFind(host);
    return found == m_hosts.constEnd() ? nullptr : found->client.data();
}

const ChatTaskState *ChatListModel::tasks(const QString &host) const
{
    return m_hosts.value(host).tasks;
}

bool ChatListModel::titleMatches(const QString &title, const QString &search)
{
    return search.isEmpty() || title.contains(search, Qt::CaseInsensitive);
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &hosted = chatAt(index.row());
    const auto *client = this->client(hosted.host);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return client ? client->chats().displayTitle(hosted.chat) : hosted.chat.title;
    case ThreadRole:
        return hosted.chat.id;
    case RemovedRole:
        return client && client->chats().hiddenChats().contains(hosted.chat.id);
    case StatusMarkRole: {
        const auto *state = tasks(hosted.host);
        return int(state ? state->mark(hosted.chat.id) : ChatTaskState::Mark::None);
    }
    case QueuedCountRole: {
        const auto *state = tasks(hosted.host);
        return state ? state->queuedCount(hosted.chat.id) : 0;
    }
    default:
        return QSortFilterProxyModel::data(index, role);
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    auto names = QSortFilterProxyModel::roleNames();
    names.insert(ThreadRole, "thread");
    names.insert(RemovedRole, "removed");
    names.insert(StatusMarkRole, "statusMark");
    names.insert(QueuedCountRole, "queuedCount");
    return names;
}

bool ChatListModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    const auto &hosted = m_fleet.allChats().at(sourceRow);
    const auto *client = this->client(hosted.host);
    if (!client)
        return true;
    if (!m_showRemoved && client->chats().hiddenChats().contains(hosted.chat.id))
        return false;
    return titleMatches(client->chats().displayTitle(hosted.chat), m_search);
}

void ChatListModel::watchHosts()
{
    QSet<QString> current;
    for (const auto &profile : m_fleet.profiles()) {
        current.insert(profile.id);
        auto &host = m_hosts[profile.id];
        auto *client = m_fleet.client(profile.id);
        if (host.client == client)
            continue;
        delete host.tasks;
        host.client = client;
        host.titles = client->chats().chatTitles();
        host.hidden = client->chats().hiddenChats();
        host.tasks = new ChatTaskState(client->chats(), client->queue(), this);
        connect(host.tasks, &ChatTaskState::threadsChanged, this,
                [this, id = profile.id](const QSet<QString> &threads) {
                    rowsChanged(id, threads, {StatusMarkRole, QueuedCountRole});
                });
    }
    for (auto host = m_hosts.begin(); host != m_hosts.end();) {
        if (current.contains(host.key())) {
            ++host;
            continue;
        }
        delete host->tasks;
        host = m_hosts.erase(host);
    }
    // Rows listed before their client was known are judged again.
    invalidateFilter();
}

void ChatListModel::preferencesChanged()
{
    QHash<QString, QSet<QString>> touched;
    bool refilter = false;
    for (auto host = m_hosts.begin(); host != m_hosts.end(); ++host) {
        if (!host->client)
            continue;
        const auto &chats = host->client->chats();
        QSet<QString> changed;
        if (chats.chatTitles() != host->titles) {
            const auto &titles = chats.chatTitles();
            for (auto title = titles.cbegin(); title != titles.cend(); ++title) {
                if (host->titles.value(title.key()) != title.value() || !host->titles.contains(title.key()))
                    changed.insert(title.key());
            }
            for (auto title = host->titles.cbegin(); title != host->titles.cend(); ++title) {
                if (!titles.contains(title.key()))
                    changed.insert(title.key());
            }
            host->titles = titles;
            refilter |= !m_search.isEmpty() && !changed.isEmpty();
        }
        if (chats.hiddenChats() != host->hidden) {
            const auto removed = (chats.hiddenChats() - host->hidden) | (host->hidden - chats.hiddenChats());
            changed |= removed;
            host->hidden = chats.hiddenChats();
            refilter |= !m_showRemoved && !removed.isEmpty();
        }
        if (!changed.isEmpty())
            touched.insert(host.key(), changed);
    }
    // Rows that leave or join the list first, then the rows that stay.
    if (refilter)
        invalidateFilter();
    for (auto host = touched.cbegin(); host != touched.cend(); ++host)
        rowsChanged(host.key(), host.value());
}

void ChatListModel::rowsChanged(const QString &host, const QSet<QString> &threads, const QList<int> &roles)
{
    const auto &chats = m_fleet.allChats();
    for (int row = 0; row < rowCount(); ++row) {
        const auto &hosted = chats.at(mapToSource(index(row, 0)).row());
        if (hosted.host == host && threads.contains(hosted.chat.id))
            Q_EMIT dataChanged(index(row, 0), index(row, 0), roles);
    }
}
