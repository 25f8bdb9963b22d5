#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class BridgeFleet;
class ChatListActions;
class NotificationRequests;
class ChatsTabModel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Toggle;
class WorkspacePicker;

// The Chats tab: every machine's chats in one list, newest first, with a search, the removed chats on
// request and their older pages; the chosen chat's conversation beside it.
class ChatsView : public QWidget
{
    Q_OBJECT

public:
    // `requests` takes a request card's ask for the review window; none in a window without one.
    ChatsView(BridgeFleet &fleet, NotificationRequests *requests, QWidget *parent = nullptr);

    ChatsTabModel &model() const { return *m_model; }
    QListView *list() const { return m_list; }
    // The conversation shown beside the list, or none while the placeholder shows.
    QWidget *conversation() const { return m_conversation; }
    // The context menu and alerts of the listed chats.
    ChatListActions &actions() const { return *m_actions; }
    // The open folder sheet of the shown chat, or none.
    WorkspacePicker *workspacePicker() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildSidebar();
    QWidget *buildPlaceholder();
    void showSelection();
    void showChat();
    void showOlderChats();
    void openWorkspacePicker();

    ChatsTabModel *m_model;
    QLineEdit *m_search;
    Toggle *m_showRemoved;
    QToolButton *m_refresh;
    QListView *m_list;
    ChatListActions *m_actions;
    QVBoxLayout *m_olderColumn;
    QHash<QString, QPushButton *> m_olderButtons;
    QStackedWidget *m_detail;
    QWidget *m_placeholder;
    QPointer<QWidget> m_conversation;
    QPointer<WorkspacePicker> m_workspacePicker;
    QPointer<NotificationRequests> m_requests;
};
