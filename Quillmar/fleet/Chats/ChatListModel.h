#pragma once

#include "Fleet/FleetChatList.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>

class BridgeFleet;
class ChatTaskState;
class BridgeClient;

// The chats of every machine as the Chats tab lists them: the fleet's list, newest first, without the
// chats removed from the app (unless they are asked for) and, while a search is typed, only the chats
// whose shown title contains it. A chat's new title, removal or badge changes its own row only.
class ChatListModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Role
    {
        HostedIDRole = FleetChatList::HostedIDRole,
        HostRole = FleetChatList::HostRole,
        ThreadRole = Qt::UserRole + 16,
        RemovedRole,
        StatusMarkRole, // a ChatTaskState::Mark as an integer
        QueuedCountRole,
    };

    // The app-wide setting that the project thread lists share.
    static const QString showRemovedKey;

    explicit ChatListModel(BridgeFleet &fleet, QObject *parent = nullptr);
    ~ChatListModel() override;

    const QString &search() const { return m_search; }
    // Used as typed: not trimmed, and only the empty text shows every chat.
    void setSearch(const QString &search);
    bool showRemoved() const { return m_showRemoved; }
    void setShowRemoved(bool show);

    // The listed row of a hosted chat, or -1.
    int rowOf(const QString &hostedID) const;
    const HostedChat &chatAt(int row) const;
    // The client of a machine's chats; the tasks of its chats.
    BridgeClient *client(const QString &host) const;
    const ChatTaskState *tasks(const QString &host) const;

    // Case is ignored by Unicode case folding; accents are not.
    static bool titleMatches(const QString &title, const QString &search);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void searchChanged();
    void showRemovedChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    // What the list last showed of a machine's chats, so that a change names the chats it touches.
    struct Host
    {
        QPointer<BridgeClient> client;
        ChatTaskState *tasks = nullptr;
        QHash<QString, QString> titles;
        QSet<QString> hidden;
    };

    void watchHosts();
    void preferencesChanged();
    void rowsChanged(const QString &host, const QSet<QString> &threads, const QList<int> &roles = {});
    void readShowRemoved();

    BridgeFleet &m_fleet;
    QHash<QString, Host> m_hosts;
    QString m_search;
    bool m_showRemoved = false;
};
