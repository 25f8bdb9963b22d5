#include "Chats/ChatsTabModel.h"

#include "BridgeClient/BridgeClient.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsState.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "Fleet/BridgeFleet.h"

ChatsTabModel::ChatsTabModel(BridgeFleet &fleet, QObject *parent)
    : QObject(parent), m_fleet(fleet), m_list(new ChatListModel(fleet, this))
{
    auto &chats = fleet.chatList();
    connect(&chats, &QAbstractItemModel::rowsInserted, this, &ChatsTabModel::updateShownChat);
    connect(&chats, &QAbstractItemModel::rowsRemoved, this, &ChatsTabModel::updateShownChat);
    connect(&chats, &QAbstractItemModel::modelReset, this, &ChatsTabModel::updateShownChat);
    connect(&fleet, &BridgeFleet::requestedChatChanged, this, &ChatsTabModel::takeRequestedChat);
    connect(&fleet, &BridgeFleet::profilesChanged, this, &ChatsTabModel::updateOlderChats);
    connect(&fleet, &BridgeFleet::machinesChanged, this, &ChatsTabModel::updateOlderChats);
    updateOlderChats();
}

void ChatsTabModel::select(const QString &hostedID)
{
    const auto &chats = m_fleet.allChats();
    const auto found = std::find_if(chats.cbegin(), chats.cend(),
                                    [&hostedID](const HostedChat &hosted) { return hosted.id() == hostedID; });
    if (found == chats.cend())
        return;
    const auto hosted = *found;
    auto *client = m_fleet.client(hosted.host);
    auto &state = client->chats();
    state.markCompletionRead(hosted.chat.id);
    if (m_selectedChat == hostedID && state.selected() && state.selected()->id == hosted.chat.id)
        return;
    m_selectedChat = hostedID;
    Q_EMIT selectedChatChanged();
    state.selectChat(hosted.chat);
    updateShownChat();
    detach([](QPointer<BridgeClient> client, QString thread) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->chats().loadTurns(thread, false);
        } catch (const CancellationError &) {
        } catch (const std::exception &error) {
            // A later opening of another chat on this client keeps its own error line.
            if (client && client->chats().selected() && client->chats().selected()->id == thread)
                client->setError(describeError(error));
        }
    }(client, hosted.chat.id));
}

std::optional<HostedChat> ChatsTabModel::shownChat() const
{
    if (!m_selectedChat)
        return std::nullopt;
    for (const auto &hosted : m_fleet.allChats()) {
        if (hosted.id() == *m_selectedChat)
            return hosted;
    }
    return std::nullopt;
}

BridgeClient *ChatsTabModel::clientOf(const QString &host) const
{
    return m_fleet.client(host);
}

void ChatsTabModel::refresh()
{
    for (const auto &profile : m_fleet.profiles()) {
        detach([](QPointer<BridgeClient> client) -> QCoro::Task<void> {
            try {
                co_await requireAlive(client)->chats().loadChats(false);
            } catch (const std::exception &) {
                // The client keeps the list it had; the tab shows no error for a refresh.
            }
        }(m_fleet.client(profile.id)));
    }
}

void ChatsTabModel::loadOlder(const QString &host)
{
    detach([](QPointer<BridgeClient> client) -> QCoro::Task<void> {
        try {
            co_await requireAlive(client)->chats().loadChats(true);
        } catch (const std::exception &) {
            // As with a refresh, the list stays as it was.
        }
    }(m_fleet.client(host)));
}

void ChatsTabModel::takeRequestedChat()
{
    const auto requested = m_fleet.requestedChat();
    if (!requested)
        return;
    select(*requested);
    m_fleet.setRequestedChat(std::nullopt);
}

void ChatsTabModel::updateShownChat()
{
    const auto shown = shownChat();
    const auto id = shown ? std::optional<QString>(shown->id()) : std::nullopt;
    if (id == m_shown)
        return;
    m_shown = id;
    Q_EMIT shownChatChanged();
}

void ChatsTabModel::updateOlderChats()
{
    // Each client's cursor tells whether its machine has older chats.
    for (const auto &client : std::as_const(m_cursorClients)) {
        if (client)
            disconnect(&client->chats(), nullptr, this, nullptr);
    }
    m_cursorClients.clear();
    QList<OlderChats> older;
    for (const auto &profile : m_fleet.profiles()) {
        auto *client = m_fleet.client(profile.id);
        m_cursorClients.append(client);
        connect(&client->chats(), &ChatsState::nextCursorChanged, this, &ChatsTabModel::updateOlderChats,
                Qt::QueuedConnection);
        if (client->chats().nextCursor())
            older.append({profile.id, QStringLiteral("Older chats · ") + m_fleet.profile(profile.id).name});
    }
    if (older == m_olderChats)
        return;
    m_olderChats = older;
    Q_EMIT olderChatsChanged();
}
