#pragma once

#include "BridgeClient/Project.h"
#include "Core/Async.h"

#include <QPointer>
#include <QWidget>

class BridgeFleet;
class ProjectThreadsModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class BridgeClient;
class RowWidgets;
class Toggle;
class WorkspacePicker;

// One project's screen: its actions (link, browser, new chat, transfer, adding it to ChatGPT), its
// machine, and its chats page by page with a search. A chat opens in a pushed conversation.
class ProjectThreadsView : public QWidget
{
    Q_OBJECT

public:
    ProjectThreadsView(BridgeFleet &fleet, BridgeClient &client, Project project, QWidget *parent = nullptr);

    ProjectThreadsModel &model() const { return *m_model; }
    QLineEdit *searchField() const { return m_search; }
    Toggle *showRemovedToggle() const { return m_showRemoved; }
    QToolButton *refreshButton() const { return m_refresh; }
    QPushButton *browserButton() const { return m_browser; }
    QPushButton *newChatButton() const { return m_newChat; }
    QPushButton *transferButton() const { return m_transfer; }
    QPushButton *addButton() const { return m_add; }
    QLabel *updateNote() const { return m_updateNote; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *emptyNote() const { return m_empty; }
    QPushButton *olderButton() const { return m_older; }
    RowWidgets *rows() const { return m_rows; }

    // Opens the chat of a visible row in a pushed conversation.
    void openRow(int row);
    void openTransferSheet();

Q_SIGNALS:
    // Asks the navigation stack that holds this screen to push `screen`.
    void pushRequested(QWidget *screen, const QString &title);

protected:
private:
    void build();
    void refreshState();
    void pushSelectedChat();
    void openWorkspacePicker();

    QPointer<BridgeFleet> m_fleet;
    QPointer<BridgeClient> m_client;
    ProjectThreadsModel *m_model;
    QLineEdit *m_search = nullptr;
    Toggle *m_showRemoved = nullptr;
    QToolButton *m_refresh = nullptr;
    QPushButton *m_browser = nullptr;
    QPushButton *m_newChat = nullptr;
    QPushButton *m_transfer = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_updateNote = nullptr;
    QLabel *m_actionMessage = nullptr;
    QLabel *m_loading = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_older = nullptr;
    RowWidgets *m_rows = nullptr;
    QPointer<WorkspacePicker> m_picker;
};
