#pragma once

#include "BridgeClient/Project.h"
#include "Chats/Chat.h"
#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <optional>

class BridgeFleet;
class BridgeClient;

// One project's chats on its bridge: every page loaded so far, in load order. Older pages are appended;
// a first page changes the rows in place. What the list shows (removed chats left out unless asked
// for, the search, the chat order) is the filter model `visible()`, which never reloads.
class ProjectThreadsModel : public RowListModel<Chat>
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        FolderRole,
    };
    // The main window's Browser tab.
    static constexpr int browserSection = 2;

    ProjectThreadsModel(BridgeFleet &fleet, BridgeClient *remote, Project project, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QSortFilterProxyModel *visible() const { return m_visible; }
    Chat chat(int row) const { return m_rows.at(row); }
    BridgeClient *remote() const;
    const Project &project() const { return m_project; }
    bool isDesktop() const { return m_project.kind == QStringLiteral("desktop"); }

    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QString> &nextCursor() const { return m_next; }
    // Why the last action (browser, new chat, registration) failed; empty otherwise.
    const QString &actionMessage() const { return m_actionMessage; }
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    bool showRemoved() const;
    void setShowRemoved(bool show);

    bool connected() const;
    bool canTransfer() const;
    bool canAddToChatGPT() const;
    bool showsUpdateNote() const;
    // "No saved threads in this project." or the offline note; empty while none is due.
    QString emptyNote() const;

    // The first page (older false) or the next older one; dropped while a load runs. Never fails: a
    // failure lands in message().
    QCoro::Task<void> loadThreads(bool older, CancellationToken cancel = {});
    void reload() { detach(loadThreads(false)); }
    // Each ignores a press while its previous run is under way.
    void openBrowserInChatGPT();
    void newChatInProject();
    void addProjectToChatGPT();
    // After the folder picker made a chat: shows it and reloads.
    void openChatAndReload();

Q_SIGNALS:
    void stateChanged();
    // Push the conversation of the client's selected chat.
    void showChat();
    // Show the folder picker for a new chat (a "desktop" project).
    void chooseWorkspace();

private:
    void setActionMessage(const QString &message);
    static QCoro::Task<void> handOffToBrowser(QPointer<ProjectThreadsModel> self, QPointer<BridgeClient> remote,
                                              Project project);
    static QCoro::Task<void> createChat(QPointer<ProjectThreadsModel> self, QPointer<BridgeClient> remote,
                                        Project project);
    static QCoro::Task<void> registerProject(QPointer<ProjectThreadsModel> self, QPointer<BridgeClient> remote,
                                             Project project);

    QPointer<BridgeFleet> m_fleet;
    QPointer<BridgeClient> m_remote;
    Project m_project;
    QSortFilterProxyModel *m_visible;
    bool m_loading = false;
    bool m_loaded = false;
    std::optional<QString> m_message;
    std::optional<QString> m_next;
    QString m_actionMessage;
    QString m_search;
    bool m_handingOff = false;
    bool m_creatingChat = false;
    bool m_registering = false;
};
