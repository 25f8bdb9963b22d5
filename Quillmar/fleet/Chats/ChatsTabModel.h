#pragma once

#include "Fleet/FleetChatList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <optional>

class BridgeFleet;
class ChatListModel;
class BridgeClient;

// The Chats tab's state and actions: the list of every machine's chats, the chat shown beside it,
// refreshing and paging the lists, and the other screens' requests to open a chat. Chats are never
// changed here: opening one asks its own machine's client.
class ChatsTabModel : public QObject
{
    Q_OBJECT

public:
    // A machine whose list has older chats to page in.
    struct OlderChats
    {
        QString host;
        QString label;

        bool operator==(const OlderChats &) const = default;
    };

    explicit ChatsTabModel(BridgeFleet &fleet, QObject *parent = nullptr);

    BridgeFleet &fleet() const { return m_fleet; }
    ChatListModel &list() const { return *m_list; }

    // The hosted id of the chat shown beside the list.
    const std::optional<QString> &selectedChat() const { return m_selectedChat; }
    // Opens the chat on its own machine's client: marks its finished turn read, selects it and loads its
    // newest turns, unless it is open already. An id that no machine lists opens nothing.
    void select(const QString &hostedID);
    // The chat the detail column shows: looked up among all chats, removed ones too, so that removing
    // the open chat leaves it open; none once its machine no longer lists it.
    std::optional<HostedChat> shownChat() const;
    BridgeClient *clientOf(const QString &host) const;

    // Asks every machine for its newest chats, connected or not; failures are dropped.
    void refresh();
    const QList<OlderChats> &olderChats() const { return m_olderChats; }
    // The next page of a machine's chats; a failure is dropped.
    void loadOlder(const QString &host);

    // Opens the chat another screen asked for and clears the request, whether or not it is listed.
    void takeRequestedChat();

Q_SIGNALS:
    void selectedChatChanged();
    // Another chat is shown, or none: a fresh conversation screen is due.
    void shownChatChanged();
    void olderChatsChanged();

private:
    void updateShownChat();
    void updateOlderChats();

    BridgeFleet &m_fleet;
    ChatListModel *m_list;
    std::optional<QString> m_selectedChat;
    // The hosted id of the chat shown now.
    std::optional<QString> m_shown;
    QList<OlderChats> m_olderChats;
    QList<QPointer<BridgeClient>> m_cursorClients;
};
