#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "Chats/ChatPhotos.h"

class ChatTimelineModel;
class ConversationModel;
class ConversationPaneModel;
class MessageComposer;
class NotificationRequests;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class BridgeClient;
class TimelinePane;

// The conversation screen of one chat: its timeline panes, the composer and the controls of the chat.
class ConversationView : public QWidget
{
    Q_OBJECT

public:
    // The whole client, since the offline banner's Reconnect starts its connection again.
    ConversationView(BridgeClient &client, const QString &chatID, QWidget *parent = nullptr);
    ~ConversationView() override;

    ConversationModel &model() const { return *m_model; }
    // Where a request card asks for the review window.
    void setReviewRequests(NotificationRequests *requests);

    MessageComposer *composer() const { return m_composer; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *reconnectButton() const { return m_reconnect; }
    QPushButton *workspaceButton() const { return m_workspace; }
    QPushButton *steerButton() const { return m_steer; }
    QPushButton *queueButton() const { return m_queue; }
    QWidget *offlineBanner() const { return m_offline; }
    QWidget *workingBar() const { return m_working; }
    QWidget *deliverySwitch() const { return m_deliverySwitch; }
    QWidget *placeholderPage() const { return m_placeholder; }
    TimelinePane *conversationPane() const { return m_conversation; }
    TimelinePane *activityPane() const { return m_activity; }
    // The attachment strip of the selected chat; none while no chat is selected.
    ChatPhotos *photos() const { return m_photos; }
    // The place of the hand-off controls below the header's first row.
    QHBoxLayout *handoffRow() const { return m_handoffRow; }
    // Who manages the chat: its text and its symbol.
    QLabel *handoffLabel() const { return m_handoffLabel; }
    QLabel *handoffSymbol() const { return m_handoffSymbol; }
    QPushButton *handOffButton() const { return m_handOff; }
    QPushButton *checkReleaseButton() const { return m_checkRelease; }
    QProgressBar *handoffProgress() const { return m_handoffProgress; }

Q_SIGNALS:
    // The user asked to choose the chat's working folder.
    void workspaceRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // The widgets made for one chat: the header's status and approval controls, the attachment strip.
    void followSelectedChat();

    ConversationModel *m_model;
    ChatTimelineModel *m_timeline;
    ConversationPaneModel *m_conversationRows;
    ConversationPaneModel *m_activityRows;
    QString m_shownChat;
    bool m_followsChat = false;

    QHBoxLayout *m_machineRow;
    QPointer<QWidget> m_taskIndicator;
    QPointer<QWidget> m_approvalControl;
    QProgressBar *m_busy;
    QPushButton *m_workspace;
    QLabel *m_handoffLabel;
    QLabel *m_handoffSymbol;
    QHBoxLayout *m_handoffRow;
    QPushButton *m_handOff;
    QPushButton *m_checkRelease;
    QProgressBar *m_handoffProgress;
    QStackedWidget *m_body;
    QWidget *m_placeholder;
    QSplitter *m_split;
    TimelinePane *m_conversation;
    TimelinePane *m_activity;
    QWidget *m_offline;
    QLabel *m_offlineText;
    QPushButton *m_reconnect;
    QLabel *m_workspaceNote;
    QWidget *m_working;
    QPushButton *m_stop;
    QLabel *m_releaseNotice;
    QLabel *m_handoffMessage;
    QWidget *m_deliverySwitch;
    QPushButton *m_steer;
    QPushButton *m_queue;
    QBoxLayout *m_stripSlot;
    QPointer<ChatPhotos> m_photos;
    MessageComposer *m_composer;
    QPushButton *m_send;
};
