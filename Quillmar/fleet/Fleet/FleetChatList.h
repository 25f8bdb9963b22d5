#pragma once

#include "Chats/Chat.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

class ChatsState;

// A chat together with the profile that hosts it; its id is the form of BridgeFleet::requestedChat.
struct HostedChat
{
    Chat chat;
    QString host;

    QString id() const { return host + QLatin1Char(':') + chat.id; }
    bool operator==(const HostedChat &) const = default;
};

// The chats of every machine in one list, newest activity first. It follows each client's chat
// signals, so a change inserts, changes, moves or removes only the rows it touches.
class FleetChatList : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        HostedIDRole = Qt::UserRole + 1,
        HostRole,
        ActivityRole,
    };

    using QAbstractListModel::QAbstractListModel;

    const QList<HostedChat> &chats() const { return m_chats; }
    // Lists the chats of a machine's client and follows them until removeClient.
    void addClient(const QString &host, const ChatsState &chats);
    void removeClient(const QString &host);
    // Newest activity first; equal times by descending hosted id.
    bool isMoreRecent(const HostedChat &a, const HostedChat &b) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // The later of the chat's own update and the activity its client recorded for it.
    double activity(const HostedChat &hosted) const;
    // The row before which a chat of that time belongs, after the rows it ties with; `skip` is a row
    // left out of the search (the row being moved).
    qsizetype placeFor(double time, const HostedChat &hosted, qsizetype skip = -1) const;
    qsizetype rowOf(const QString &host, const QString &id) const;
    void replaceChats(const QString &host);
    void insertChat(const HostedChat &hosted);
    void updateChat(const QString &host, const Chat &chat);
    void raiseActivity(const QString &host, const QString &id);
    // Moves a row whose time changed to where it now sorts.
    void reposition(qsizetype row);

    QHash<QString, const ChatsState *> m_clients;
    QList<HostedChat> m_chats;
    // Each row's time as it was last sorted: a raised activity is reported after the raise.
    QList<double> m_times;
};
