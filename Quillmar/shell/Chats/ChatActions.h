#pragma once

#include "Chats/Chat.h"

#include <QAction>
#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

class ChatActionsModel;
class QAbstractItemView;
class BridgeClient;
class QModelIndex;
class QPoint;
class QWidget;

// The actions of one chat row: its context menu, the rename question, the remove confirmation and the
// alert of a failed action, shown over `parent`. They go to `client`, the client of the chat's machine.
class ChatActions : public QObject
{
    Q_OBJECT

public:
    ChatActions(BridgeClient &client, const Chat &chat, QWidget *parent);
    ~ChatActions() override;

    ChatActionsModel &model() const { return *m_model; }

    // Shows the row's menu at a global position; it closes by itself.
    QMenu *showMenu(const QPoint &globalPosition);
    QMenu *menu() const { return m_menu; }
    QDialog *renameAlert() const { return m_rename; }
    QLineEdit *nameField() const { return m_nameField; }
    QPushButton *renameButton() const { return m_renameButton; }
    QMessageBox *removeConfirmation() const { return m_remove; }
    QMessageBox *failureAlert() const { return m_failure; }
    // Nothing is open or under way.
    bool isIdle() const;

private:
    void present();
    void showRename();
    void showRemove();
    void showFailure();
    void refreshMenu();

    QWidget *m_parent;
    ChatActionsModel *m_model;
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_disconnect;
    QPointer<QAction> m_renameItem;
    QPointer<QAction> m_restoreItem;
    QPointer<QAction> m_removeItem;
    QPointer<QDialog> m_rename;
    QPointer<QLineEdit> m_nameField;
    QPointer<QPushButton> m_renameButton;
    QPointer<QMessageBox> m_remove;
    QPointer<QMessageBox> m_failure;
};

// Gives every row of a list view of chats its actions, on the row's context menu. The actions of a row
// keep their state while the row is listed, moves included, and go once its chat has left the list and
// nothing of theirs is open or under way.
class ChatListActions : public QObject
{
    Q_OBJECT

public:
    // What a row holds: a key that names it across moves, the chat and its machine's client.
    struct Row
    {
        QString key;
        QPointer<BridgeClient> client;
        Chat chat;
    };
    using Lookup = std::function<std::optional<Row>(const QModelIndex &)>;

    // `keyRole` of a row's index gives its key, also while the row is being removed.
    ChatListActions(QAbstractItemView &view, int keyRole, Lookup lookup);

    // The actions of the row at `index`, made on first use; none for a row without a chat.
    ChatActions *actionsAt(const QModelIndex &index);
    ChatActions *actions(const QString &key) const { return m_rows.value(key); }
    // Opens the menu of the row at a point of the view's viewport.
    QMenu *showMenu(const QPoint &viewportPosition);

private:
    void dropUnlisted();

    QAbstractItemView &m_view;
    int m_keyRole;
    Lookup m_lookup;
    QHash<QString, QPointer<ChatActions>> m_rows;
};
