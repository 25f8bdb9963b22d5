#pragma once

#include "BridgeClient/Project.h"
#include "Chats/Chat.h"
#include "Chats/WorkspaceOption.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class BridgeClient;

// The choices of the folder picker: "Choose a project folder…" (no folder), then each offered folder.
class WorkspaceFolderList : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        PathRole = Qt::UserRole + 1,
    };

    explicit WorkspaceFolderList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The folders follow the none row; they are given once, when the list arrives.
    void setFolders(const QList<WorkspaceOption> &folders);
    const QList<WorkspaceOption> &folders() const { return m_folders; }
    // The row of the folder with this path; 0 (the none row) for the empty path or an unknown one.
    int rowOf(const QString &path) const;

private:
    QList<WorkspaceOption> m_folders;
};

// The working-folder picker of one chat, or of a project's new chat: the folders the bridge offers, the
// chosen one, and the load and the save with their progress and error.
class WorkspacePickerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString selected READ selected WRITE select NOTIFY selectedChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool turnRunning READ turnRunning NOTIFY turnRunningChanged)

public:
    // With `chat`, saving moves that chat; with `project` and no chat, saving creates a chat there.
    WorkspacePickerModel(BridgeClient &client, std::optional<Chat> chat, std::optional<Project> project,
                         QObject *parent = nullptr);

    BridgeClient *client() const { return m_client; }
    const std::optional<Chat> &chat() const { return m_chat; }
    const std::optional<Project> &project() const { return m_project; }
    QString title() const;
    QString confirmTitle() const;

    // Every folder the bridge offered, and those the picker lists.
    const QList<WorkspaceOption> &choices() const { return m_choices; }
    WorkspaceFolderList &folders() { return m_folders; }
    qint64 revision() const { return m_revision; }
    bool loading() const { return m_loading; }
    bool working() const { return m_working; }
    const QString &error() const { return m_error; }
    const QString &selected() const { return m_selected; }
    bool canSave() const { return m_canSave; }
    // The chat's turn runs: a new folder applies only after it.
    bool turnRunning() const { return m_turnRunning; }

    // ---- Rules ----
    // A "desktop" project offers only the folders of its own group; anything else offers them all.
    static QList<WorkspaceOption> offeredFolders(const QList<WorkspaceOption> &choices,
                                                 const std::optional<Project> &project);
    // The project in which a new chat starts in the chosen folder of this bridge.
    static Project newChatProject(const QList<WorkspaceOption> &choices, const QString &selected,
                                  const QString &bridgeID);
    // "group / name", or the name alone when the bridge gave no group.
    static QString folderLabel(const WorkspaceOption &folder);

    // ---- Actions ----
    // Loads the bridge's folders once; a second call does nothing.
    void load();
    // Only the empty path or a listed folder's path can be chosen.
    void select(const QString &path);
    // Moves the chat or creates the new one; done() follows a success, the error line a failure.
    void save();

Q_SIGNALS:
    void loadingChanged();
    void workingChanged();
    void errorChanged();
    void selectedChanged();
    void canSaveChanged();
    void turnRunningChanged();
    // A new chat was created (before done()).
    void created();
    // The save succeeded: the sheet closes.
    void done();

private:
    void setLoading(bool loading);
    void setWorking(bool working);
    void setError(const QString &error);
    void setSelected(const QString &path);
    void showLoaded(const QList<WorkspaceOption> &choices);
    void refreshCanSave();
    void refreshTurnRunning();

    QPointer<BridgeClient> m_client;
    std::optional<Chat> m_chat;
    std::optional<Project> m_project;
    QList<WorkspaceOption> m_choices;
    WorkspaceFolderList m_folders;
    QString m_selected;
    qint64 m_revision = 0;
    bool m_loading = true;
    bool m_loadStarted = false;
    bool m_working = false;
    QString m_error;
    bool m_canSave = false;
    bool m_turnRunning = false;
};
