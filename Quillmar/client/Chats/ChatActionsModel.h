#pragma once

#include "Chats/Chat.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace QCoro {
template <typename T> class Task;
}
class BridgeClient;

// The rules of one chat row's actions: which items its menu offers and enables, the rename and remove
// questions, and the failure of the last rename, remove or restore. The state belongs to the row: a
// request running for one row leaves the other rows' menus as they are. Every action goes to `client`,
// the client of the chat's own machine.
class ChatActionsModel : public QObject
{
    Q_OBJECT

public:
    // Renaming and removing need this bridge build; restoring and disconnecting do not.
    static constexpr qint64 preferencesBuild = 49;
    // A chat's name, in user-perceived characters.
    static constexpr qsizetype nameLimit = 200;

    ChatActionsModel(BridgeClient &client, const Chat &chat, QObject *parent = nullptr);

    BridgeClient *client() const { return m_client; }
    const Chat &chat() const { return m_chat; }
    // The row's chat as the list shows it now.
    void setChat(const Chat &chat) { m_chat = chat; }

    // ---- The menu ----
    bool buildGatePasses() const;
    bool hidden() const;
    bool disconnectEnabled() const { return idle(); }
    // The "Requires bridge build 49" line.
    bool showsBuildNote() const { return !buildGatePasses(); }
    bool renameEnabled() const { return idle() && buildGatePasses(); }
    // "Show in Quillmar" for a removed chat, "Remove from Quillmar…" otherwise.
    bool restoreEnabled() const { return idle(); }
    bool removeEnabled() const { return idle() && buildGatePasses(); }

    // ---- The row's state ----
    bool working() const { return m_working; }
    bool renaming() const { return m_renaming; }
    bool removing() const { return m_removing; }
    const QString &name() const { return m_name; }
    void setName(const QString &name);
    // The failure of the last action; the failure alert shows while it is not empty.
    const QString &message() const { return m_message; }

    // Not blank, and at most `nameLimit` user-perceived characters as typed.
    static bool acceptsName(const QString &name);
    static qsizetype characterCount(const QString &text);

    // ---- Actions ----
    // Fills the field with the title shown and opens the rename question.
    void startRename();
    void cancelRename();
    // Sends the name as typed, surrounding spaces included.
    void confirmRename();
    void startRemove();
    void cancelRemove();
    void confirmRemove();
    void restore();
    // Sends "rename", "hide" or "restore" with the current name; a failure lands in `message`.
    void perform(const QString &action);
    // Asks the bridge to drop the chat's links to other machines' projects; its failure is not shown.
    void disconnectProjects();
    void dismissMessage();

Q_SIGNALS:
    // Anything the menu or the alerts show changed: the client's connection, build or removed chats,
    // or this row's own state.
    void changed();

private:
    bool idle() const;
    static QCoro::Task<void> runPreference(QPointer<ChatActionsModel> self, QPointer<BridgeClient> client, Chat chat,
                                           QString action, QString name);

    QPointer<BridgeClient> m_client;
    Chat m_chat;
    bool m_renaming = false;
    QString m_name;
    QString m_message;
    bool m_working = false;
    bool m_removing = false;
};
