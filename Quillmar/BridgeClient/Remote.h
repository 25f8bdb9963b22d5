#pragma once

#include "App/UsageLimitNotice.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/EventPollTiming.h"
#include "BridgeClient/Project.h"
#include "Chats/Chat.h"
#include "Chats/ChatAttachment.h"
#include "Chats/ChatSessionStore.h"
#include "Chats/Entry.h"
#include "Chats/WorkspaceOption.h"
#include "Core/Async.h"
#include "Queue/ProjectQueueScheduler.h"
#include "Queue/QueueSnapshotCursor.h"
#include "Queue/QueuedRequest.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class BridgeConnectionDriver;

// The client of one bridge profile: the only way any screen reaches a bridge. One per profile,
// created by the fleet and kept for its life. All state lives on the main thread.
class Remote : public QObject
{
    Q_OBJECT

    // ---- Identity ----
    Q_PROPERTY(QString bridgeID READ bridgeID NOTIFY bridgeIDChanged)

    // ---- Connection ----
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool connectionWorking READ connectionWorking NOTIFY connectionWorkingChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString bridgeBuild READ bridgeBuild NOTIFY bridgeBuildChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hostRunning READ hostRunning NOTIFY hostRunningChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QDateTime pairingExpires READ pairingExpires NOTIFY pairingExpiresChanged)
    Q_PROPERTY(QList<QJsonObject> pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(
        QList<QJsonObject> outgoingProjectRequests READ outgoingProjectRequests NOTIFY outgoingProjectRequestsChanged)

    // ---- State: settings, projects, chats, queue, approvals, limits, desktop ----
    Q_PROPERTY(QString machineName READ machineName NOTIFY machineNameChanged)
    Q_PROPERTY(bool closeCodexWhenIdle READ closeCodexWhenIdle NOTIFY closeCodexWhenIdleChanged)

    Q_PROPERTY(QList<Project> projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(QString selectedProject READ selectedProject WRITE setSelectedProject NOTIFY selectedProjectChanged)
    Q_PROPERTY(QHash<QString, qint64> workspaceRevisions READ workspaceRevisions NOTIFY workspaceRevisionsChanged)
    Q_PROPERTY(QHash<QString, QString> threadWorkspaces READ threadWorkspaces NOTIFY threadWorkspacesChanged)
    Q_PROPERTY(QHash<QString, QString> pendingWorkspaces READ pendingWorkspaces NOTIFY pendingWorkspacesChanged)

    Q_PROPERTY(QList<Chat> chats READ chats NOTIFY chatsChanged)
    Q_PROPERTY(std::optional<QString> nextCursor READ nextCursor NOTIFY nextCursorChanged)
    Q_PROPERTY(QHash<QString, QString> chatTitles READ chatTitles NOTIFY chatTitlesChanged)
    Q_PROPERTY(QSet<QString> hiddenChats READ hiddenChats NOTIFY hiddenChatsChanged)
    Q_PROPERTY(QHash<QString, double> chatActivity READ chatActivity NOTIFY chatActivityChanged)
    Q_PROPERTY(QHash<QString, QString> releasedChats READ releasedChats NOTIFY releasedChatsChanged)
    Q_PROPERTY(std::optional<Chat> selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(QList<Entry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(std::optional<QString> historyCursor READ historyCursor NOTIFY historyCursorChanged)
    Q_PROPERTY(bool loadingHistory READ loadingHistory NOTIFY loadingHistoryChanged)
    Q_PROPERTY(QString activeTurn READ activeTurn NOTIFY activeTurnChanged)
    Q_PROPERTY(QSet<QString> runningChatIDs READ runningChatIDs NOTIFY runningChatIDsChanged)
    Q_PROPERTY(QHash<QString, QString> composerDrafts READ composerDrafts NOTIFY composerDraftsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QHash<QString, QString> unreadCompletions READ unreadCompletions NOTIFY unreadCompletionsChanged)

    Q_PROPERTY(QHash<QString, QList<ChatAttachment>> photoDrafts READ photoDrafts WRITE setPhotoDrafts NOTIFY
                   photoDraftsChanged)
    Q_PROPERTY(QSet<QString> photoImports READ photoImports NOTIFY photoImportsChanged)

    Q_PROPERTY(QList<QueuedRequest> outbox READ outbox NOTIFY outboxChanged)
    Q_PROPERTY(QString queueSyncMessage READ queueSyncMessage NOTIFY queueSyncMessageChanged)
    Q_PROPERTY(std::optional<QDateTime> queueSyncedAt READ queueSyncedAt NOTIFY queueSyncedAtChanged)

    Q_PROPERTY(QSet<QString> approvedChats READ approvedChats NOTIFY approvedChatsChanged)
    Q_PROPERTY(QSet<QString> approvedApplications READ approvedApplications NOTIFY approvedApplicationsChanged)

    Q_PROPERTY(QList<QJsonObject> limits READ limits NOTIFY limitsChanged)
    Q_PROPERTY(QList<UsageLimitNotice> limitNotices READ limitNotices NOTIFY limitNoticesChanged)
    Q_PROPERTY(QString usage READ usage NOTIFY usageChanged)

    Q_PROPERTY(QImage desktopImage READ desktopImage NOTIFY desktopImageChanged)
    Q_PROPERTY(double desktopAspect READ desktopAspect NOTIFY desktopAspectChanged)
    Q_PROPERTY(QString browserProject READ browserProject WRITE setBrowserProject NOTIFY browserProjectChanged)
    Q_PROPERTY(QString browserThread READ browserThread WRITE setBrowserThread NOTIFY browserThreadChanged)

    Q_PROPERTY(bool menuBarOnly READ menuBarOnly WRITE setMenuBarOnly NOTIFY menuBarOnlyChanged)

public:
    explicit Remote(const QString &profileID, QObject *parent = nullptr);
    // `local` is set exactly for this computer's own bridge (the first profile).
    Remote(const QString &profileID, bool local, QObject *parent = nullptr);
    ~Remote() override;

    const QString &profileID() const { return m_profileID; }

    // Hooks the fleet sets (duplicate-identity guard, project references).
    std::function<void(const QString &bridgeID)> validateBridgeIdentity;
    std::function<QCoro::Task<void>(const QString &threadID, const QString &text)> prepareProjectReferences;

    const QString &bridgeID() const { return m_bridgeID; }

    // ---- Connection ----
    const QString &endpoint() const { return m_endpoint; }
    const QString &token() const { return m_token; }
    bool connected() const { return m_connected; }
    bool connectionWorking() const { return m_connectionWorking; }
    const QString &connectionMessage() const { return m_connectionMessage; }
    const QString &bridgeBuild() const { return m_bridgeBuild; }
    // The last user-facing failure; empty when none.
    const QString &error() const { return m_error; }
    bool hostRunning() const { return m_hostRunning; }
    const QString &pairingCode() const { return m_pairingCode; }
    // Invalid when no code is offered.
    const QDateTime &pairingExpires() const { return m_pairingExpires; }
    const QList<QJsonObject> &pending() const { return m_pending; }
    const QList<QJsonObject> &outgoingProjectRequests() const { return m_outgoingProjectRequests; }

    qint64 cursor() const { return m_cursor; }
    bool hasHandshake() const { return m_hasHandshake; }
    const QString &serverEventEpoch() const { return m_serverEventEpoch; }
    // Invalid until the first successful project load.
    const QDateTime &lastProjectRefresh() const { return m_lastProjectRefresh; }
    void setLastProjectRefresh(const QDateTime &time) { m_lastProjectRefresh = time; }
    const TaskHandle &libraryLoader() const { return m_libraryLoader; }
    const TaskHandle &projectRefreshTask() const { return m_projectRefreshTask; }

    // Ordinary requests; the event poll (replaced by reconnect()); file downloads.
    BridgeSession *session() const { return m_session; }
    BridgeSession *eventSession() const { return m_eventSession; }
    BridgeSession *downloadSession() const { return m_downloadSession; }

    // The back-off given to the connection driver when it is created (tests shorten it).
    std::function<double(int attempt)> connectionDelay = reconnectDelay;
    // The pause after each relayed poll, in seconds.
    double relayPollPause = 3;
    // The wait, deadline and pace of the direct event poll (tests shorten them or replace the pause).
    EventPollTiming eventPollTiming;

    // Every assignment of the endpoint goes through here; a changed endpoint resets the connection.
    void setEndpoint(const QString &endpoint);
    void setToken(const QString &token);
    void setConnectionMessage(const QString &message);
    void setBridgeBuild(const QString &build);
    void setError(const QString &error);
    void setHostRunning(bool running);
    void setPairingCode(const QString &code);
    void setPairingExpires(const QDateTime &expires);
    void setPending(const QList<QJsonObject> &pending);
    void setOutgoingProjectRequests(const QList<QJsonObject> &requests);

    // Initial values of the connection state: the global "endpoint" (else this computer's bridge)
    // and the token of the first profile.
    void restoreConnectionState();

    // One bridge request: POST with a JSON body, GET without; the route's default time-out unless
    // one is given. Returns the reply object (anything else reads as empty).
    QCoro::Task<QJsonObject> request(QString path, std::optional<QJsonObject> body = std::nullopt,
                                     std::optional<double> timeout = std::nullopt, CancellationToken cancel = {});
    // The direct request; refuses endpoints the direct route does not accept and loopback ports
    // that another user serves.
    BridgeURLRequest urlRequest(const QString &path, const std::optional<QJsonObject> &body = std::nullopt) const;
    // A JSON-RPC method through POST "/rpc"; returns the method's result object as the bridge sends it.
    QCoro::Task<QJsonObject> rpc(QString method, QJsonObject params, CancellationToken cancel = {});
    // Runs the operation; any failure but a cancellation becomes the client's error text.
    QCoro::Task<void> runReportingErrors(std::function<QCoro::Task<void>()> operation);

    // Created on first use and kept for the client's life.
    BridgeConnectionDriver *connectionDriver();
    QCoro::Task<void> handshake(CancellationToken cancel = {});
    QCoro::Task<void> pollEvents(bool resync, CancellationToken cancel = {});
    // Applies one "/events" reply in one step: nothing of it waits.
    void applyEventsReply(const QJsonObject &reply, const CancellationToken &cancel = {});
    void connectionStateChanged(const BridgeConnectionDriver::State &state);

    void resetConnection();
    // Stops the request queue's background work: the pump, every per-project task, the post-send work.
    void stopQueueWork();
    // Starts this computer's bridge (not forced) and records whether it runs.
    QCoro::Task<void> startLocalBridge(bool userInitiated);
    // A fresh event session and, when the connection is wanted, a fresh handshake and poll loop.
    void reconnect();

    // Applied by the state side
    // One element of an "/events" reply's "events" list ("message" and "at").
    void dispatchEvent(const QJsonObject &event);
    // The snapshot keys of an "/events" reply.
    void applySnapshot(const QJsonObject &reply);
    // The identity a handshake read ("bridgeID" of "/health", empty when it had none).
    void applyBridgeIdentity(const QString &bridgeID);
    // Starts the library load after a handshake, keeping its handle in m_libraryLoader.
    void startLibraryLoad();
    QCoro::Task<void> loadProjects();
    // Reloads what an event gap may have lost: the approved chats, then the selected chat's newest turns.
    QCoro::Task<void> recoverFromGap();

    // ---- State: bridge settings ----
    const QString &machineName() const { return m_machineName; }
    bool closeCodexWhenIdle() const { return m_closeCodexWhenIdle; }

    // ---- State: projects and workspaces ----
    const QList<Project> &projects() const { return m_projects; }
    // The folder in which the next new chat starts.
    const QString &selectedProject() const { return m_selectedProject; }
    void setSelectedProject(const QString &folder);
    const QHash<QString, qint64> &workspaceRevisions() const { return m_workspaceRevisions; }
    const QHash<QString, QString> &threadWorkspaces() const { return m_threadWorkspaces; }
    const QHash<QString, QString> &pendingWorkspaces() const { return m_pendingWorkspaces; }

    // ---- State: chats and the selected chat ----
    const QList<Chat> &chats() const { return m_chats; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const QHash<QString, QString> &chatTitles() const { return m_chatTitles; }
    const QSet<QString> &hiddenChats() const { return m_hiddenChats; }
    // Thread id -> latest activity, seconds since 1970.
    const QHash<QString, double> &chatActivity() const { return m_chatActivity; }
    const QHash<QString, QString> &releasedChats() const { return m_releasedChats; }
    const std::optional<Chat> &selected() const { return m_selected; }
    // The selected chat's timeline; shared with the timeline store, never copied to publish it.
    const QList<Entry> &entries() const { return m_entries.entries(); }
    const std::optional<QString> &historyCursor() const { return m_historyCursor; }
    bool loadingHistory() const { return m_loadingHistory; }
    const QString &activeTurn() const { return m_activeTurn; }
    const QSet<QString> &runningChatIDs() const { return m_runningChatIDs; }
    const QHash<QString, QString> &composerDrafts() const { return m_composerDrafts; }
    void setComposerDraft(const QString &thread, const QString &text);
    bool busy() const { return m_busy; }
    const QHash<QString, QString> &unreadCompletions() const { return m_unreadCompletions; }
    ChatSessionStore &timelines() { return m_timelines; }

    // ---- State: attachments ----
    const QHash<QString, QList<ChatAttachment>> &photoDrafts() const { return m_photoDrafts; }
    // Every assignment is stored at once.
    void setPhotoDrafts(const QHash<QString, QList<ChatAttachment>> &drafts);
    const QSet<QString> &photoImports() const { return m_photoImports; }

    // ---- State: queue ----
    const QList<QueuedRequest> &outbox() const { return m_outbox; }
    const QString &queueSyncMessage() const { return m_queueSyncMessage; }
    const std::optional<QDateTime> &queueSyncedAt() const { return m_queueSyncedAt; }

    // ---- State: approvals ----
    const QSet<QString> &approvedChats() const { return m_approvedChats; }
    const QSet<QString> &approvedApplications() const { return m_approvedApplications; }

    // ---- State: limits and usage ----
    const QList<QJsonObject> &limits() const { return m_limits; }
    const QList<UsageLimitNotice> &limitNotices() const { return m_limitNotices; }
    const QString &usage() const { return m_usage; }

    // ---- State: desktop and browser view ----
    // Null until the first window image arrives.
    const QImage &desktopImage() const { return m_desktopImage; }
    double desktopAspect() const { return m_desktopAspect; }
    const QJsonObject &desktopFrame() const { return m_desktopFrame; }
    const QString &browserProject() const { return m_browserProject; }
    void setBrowserProject(const QString &project);
    const QString &browserThread() const { return m_browserThread; }
    void setBrowserThread(const QString &thread);

    // ---- State: application mode ----
    bool menuBarOnly() const { return m_menuBarOnly; }
    void setMenuBarOnly(bool menuBarOnly);
    // The bridge settings as the connection screen edits them before saving.
    void setMachineName(const QString &name);
    void setCloseCodexWhenIdle(bool close);

    // ---- State: identity change and library load ----
    QCoro::Task<void> loadLibrary(CancellationToken token);
    QCoro::Task<void> loadChatApprovals();
    QCoro::Task<void> loadApplicationApprovals();

    // ---- State: payload application ----
    void applyProjects(const QList<QJsonObject> &items);
    Chat makeProjectThreadChat(const QJsonObject &item, const Project &project) const;
    void applyRateLimits(const QJsonObject &object);
    void applyUnreadCompletions(const QJsonObject &reply);
    void applyWorkspaces(const QJsonObject &reply);

    // ---- State: operations on projects, threads, usage and workspaces ----
    struct ProjectThreadsPage
    {
        QList<Chat> chats;
        std::optional<QString> nextCursor;
    };
    QCoro::Task<ProjectThreadsPage> loadProjectThreads(Project project, std::optional<QString> cursor = std::nullopt);
    bool chatSortsBefore(const Chat &a, const Chat &b) const;
    QCoro::Task<void> createChat(Project project);
    QCoro::Task<void> createProject(QString name, QString group);
    QCoro::Task<void> refreshUsage();
    QCoro::Task<QList<WorkspaceOption>> loadWorkspaces();
    QCoro::Task<void> setThreadWorkspace(Chat chat, QString path, qint64 revision);

    // ---- State: desktop image, photos, downloads, diagnostics ----
    QCoro::Task<void> desktop(QJsonObject action);
    QCoro::Task<QByteArray> loadPhoto(QString id);
    void beginAttachmentImport(const QString &thread);
    void finishAttachmentImport(const QString &thread);
    void savePhotoDrafts();
    // Returns the downloaded file's path.
    QCoro::Task<QString> downloadFile(QString id, QString name);
    QCoro::Task<void> reportUnsupportedRequest(QJsonObject serverRequest);

    // ---- State: chats (their own subsystem defines these) ----
    Chat makeChat(const QJsonObject &item) const;
    QString displayTitle(const Chat &chat) const;
    void applyChatPreferences(const QJsonObject &reply);
    QCoro::Task<void> loadChats(bool append);
    void recordChatActivity(const QString &thread, double time);
    std::optional<Entry> makeEntry(const QJsonObject &item) const;
    void selectChat(const Chat &chat);
    void storeSelectedTimeline();
    void publishTimeline(const QString &thread);
    void setActiveTurn(const QString &thread, const std::optional<QString> &turn);
    QCoro::Task<void> loadTurns(QString thread, bool older);
    void markCompletionRead(const QString &thread);
    QCoro::Task<void> syncCompletionReads();
    QCoro::Task<void> startThread();

    // ---- State: queue (its own subsystem defines these) ----
    void saveOutbox();
    void saveSubmissions();
    bool applyQueueSnapshot(const QJsonObject &reply, const QSet<QString> &justImported);
    QCoro::Task<void> syncQueue(bool force);
    QCoro::Task<void> runQueuePump(CancellationToken token);

Q_SIGNALS:
    // Emitted with every published property's own signal, so that the fleet can relay any change.
    void published();

    void bridgeIDChanged();
    void endpointChanged();
    void tokenChanged();
    void connectedChanged();
    void connectionWorkingChanged();
    void connectionMessageChanged();
    void bridgeBuildChanged();
    void errorChanged();
    void hostRunningChanged();
    void pairingCodeChanged();
    void pairingExpiresChanged();
    void pendingChanged();
    void outgoingProjectRequestsChanged();

    // ---- State ----
    void machineNameChanged();
    void closeCodexWhenIdleChanged();
    void projectsChanged();
    void selectedProjectChanged();
    void workspaceRevisionsChanged();
    void threadWorkspacesChanged();
    void pendingWorkspacesChanged();
    void chatsChanged();
    void nextCursorChanged();
    void chatTitlesChanged();
    void hiddenChatsChanged();
    void chatActivityChanged();
    void releasedChatsChanged();
    void selectedChanged();
    void entriesChanged();
    void historyCursorChanged();
    void loadingHistoryChanged();
    void activeTurnChanged();
    void runningChatIDsChanged();
    void composerDraftsChanged();
    void busyChanged();
    void unreadCompletionsChanged();
    void photoDraftsChanged();
    void photoImportsChanged();
    void outboxChanged();
    void queueSyncMessageChanged();
    void queueSyncedAtChanged();
    void approvedChatsChanged();
    void approvedApplicationsChanged();
    void limitsChanged();
    void limitNoticesChanged();
    void usageChanged();
    void desktopImageChanged();
    void desktopAspectChanged();
    void browserProjectChanged();
    void browserThreadChanged();
    void menuBarOnlyChanged();

protected:
    // Assigns a published property and signals it (and published()) when the value really changes.
    template <typename T> bool update(T &field, const T &value, void (Remote::*changed)())
    {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(this->*changed)();
        Q_EMIT published();
        return true;
    }

    // Signals a published property that was changed in place.
    void changed(void (Remote::*changedSignal)())
    {
        Q_EMIT(this->*changedSignal)();
        Q_EMIT published();
    }

private:
    const QString m_profileID;
    QString m_bridgeID;

    // ---- Connection ----
    QString m_endpoint;
    QString m_token;
    bool m_connected = false;
    bool m_connectionWorking = false;
    QString m_connectionMessage;
    QString m_bridgeBuild = QStringLiteral("\u2014");
    QString m_error;
    bool m_hostRunning = false;
    QString m_pairingCode;
    QDateTime m_pairingExpires;
    QList<QJsonObject> m_pending;
    QList<QJsonObject> m_outgoingProjectRequests;

    qint64 m_cursor = 0;
    bool m_hasHandshake = false;
    QString m_serverEventEpoch;
    QDateTime m_lastProjectRefresh;
    TaskHandle m_libraryLoader;
    TaskHandle m_projectRefreshTask;
    BridgeSession *m_session = nullptr;
    BridgeSession *m_eventSession = nullptr;
    BridgeSession *m_downloadSession = nullptr;
    std::unique_ptr<BridgeConnectionDriver> m_connectionDriver;

    void startProjectRefresh();

    // ---- State ----
    void restoreState(bool local);
    QString profileKey(QLatin1StringView prefix) const { return prefix + m_profileID; }
    // Writes the activity map soon, once for however many entries it gains meanwhile.
    void scheduleChatActivitySave();
    void saveChatActivity();
    void storeDictionary(QLatin1StringView prefix, const QHash<QString, QString> &map);
    qsizetype indexOfChat(const QString &id);
    void setChats(const QList<Chat> &chats);
    void applyActiveTurns(const QHash<QString, QString> &activeTurns);
    QCoro::Task<void> reloadAfterTurn(QString thread);
    QCoro::Task<QJsonObject> syncHealth();
    // The project load of a task that can be cancelled: a cancelled load changes nothing.
    QCoro::Task<void> loadProjects(CancellationToken token);

    // Identifies a chat list by its storage, so that a payload shown on the chats need not be shown
    // again until the list is replaced.
    struct ListMark
    {
        ListMark() = default;
        explicit ListMark(const QList<Chat> &chats) : data(chats.constData()), size(chats.size()) {}
        bool matches(const QList<Chat> &chats) const { return data == chats.constData() && size == chats.size(); }
        const Chat *data = nullptr;
        qsizetype size = -1;
    };
    // The bridge payloads last applied, as they came. A resync repeats the same maps of thousands of
    // chats; one that equals the last is not decoded again.
    struct AppliedPayloads
    {
        QJsonValue chatTitles;
        QJsonValue hiddenChats;
        QJsonValue chatActivity;
        QJsonValue workspaceRevisions;
        QJsonValue pendingWorkspaces;
        QJsonValue threadWorkspaces;
        ListMark titlesShownOn;
        ListMark workspacesShownOn;
    };
    AppliedPayloads m_appliedPayloads;

    // Bridge settings
    QString m_machineName;
    bool m_closeCodexWhenIdle = true;

    // Projects and workspaces
    QList<Project> m_projects;
    // Empty: a new chat starts where the bridge chooses, until a project or chat sets a folder.
    QString m_selectedProject;
    QHash<QString, qint64> m_workspaceRevisions;
    QHash<QString, QString> m_threadWorkspaces;
    QHash<QString, QString> m_pendingWorkspaces;

    // Chats and the selected chat
    QList<Chat> m_chats;
    // Position of the first chat with each id, for the list state recorded beside it.
    QHash<QString, qsizetype> m_chatIndex;
    const Chat *m_chatIndexData = nullptr;
    qsizetype m_chatIndexSize = -1;
    std::optional<QString> m_nextCursor;
    QHash<QString, QString> m_chatTitles;
    QSet<QString> m_hiddenChats;
    QHash<QString, double> m_chatActivity;
    bool m_chatActivitySaveScheduled = false;
    QHash<QString, QString> m_releasedChats;
    std::optional<Chat> m_selected;
    TimelineView m_entries;
    std::optional<QString> m_historyCursor;
    bool m_loadingHistory = false;
    QString m_activeTurn;
    QSet<QString> m_runningChatIDs;
    QHash<QString, QString> m_composerDrafts;
    bool m_busy = false;
    ChatSessionStore m_timelines;
    QUuid m_opening = QUuid::createUuid();
    QHash<QString, QString> m_unreadCompletions;
    QHash<QString, QString> m_completionReads;
    bool m_readingCompletions = false;
    qint64 m_completionRevision = -1;
    QDateTime m_completionReadRetry; // invalid: the distant past

    // Attachments
    QHash<QString, QList<ChatAttachment>> m_photoDrafts;
    QSet<QString> m_photoImports;
    QHash<QString, int> m_attachmentImportCounts;

    // Request queue
    QList<QueuedRequest> m_outbox;
    QList<QueuedRequest> m_submissions;
    TaskHandle m_queuePump;
    ProjectQueueScheduler m_projectQueues{4};
    TaskHandle m_postSendConnection;
    QSet<QString> m_openQueueEditors;
    QString m_queueSyncMessage = QStringLiteral("Not synced yet");
    std::optional<QDateTime> m_queueSyncedAt;
    QueueSnapshotCursor m_queueCursor;
    bool m_queueSyncing = false;
    QDateTime m_queueSyncAt; // invalid: the distant past

    // Approvals
    QSet<QString> m_approvedChats;
    QSet<QString> m_approvedApplications;

    // Limits and usage
    QList<QJsonObject> m_limits;
    QList<UsageLimitNotice> m_limitNotices;
    QString m_usage;

    // Desktop and browser view
    QImage m_desktopImage;
    double m_desktopAspect = 1.5;
    QJsonObject m_desktopFrame;
    QString m_browserProject;
    QString m_browserThread;

    // Application mode
    bool m_menuBarOnly = false;
};
