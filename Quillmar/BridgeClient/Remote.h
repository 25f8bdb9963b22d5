#pragma once

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/EventPollTiming.h"
#include "BridgeClient/Project.h"
#include "Core/Async.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ApprovalsState;
class ChatsState;
class DesktopState;
class ProjectsState;
class QueueState;
class UsageState;
struct Chat;
struct ProjectThreadsPage;
struct TurnStart;
struct WorkspaceOption;

// One element of an "/events" reply: its method, its parameters and the thread they name.
struct BridgeEvent
{
    QString method;
    QJsonObject params;
    // "threadId" of the parameters; empty when they name none.
    QString thread;
    // Seconds since 1970, when the bridge stamped the event.
    std::optional<double> at;
};

// The client of one bridge profile: the only way any screen reaches a bridge. One per profile,
// created by the fleet and kept for its life. All state lives on the main thread.
//
// It owns the transport and the connection. What it holds of its bridge lives in parts declared in
// the folders of their subsystems (chats, queue, approvals, projects, usage, desktop), each with its
// own properties and change signals; a part registers handlers for the events and snapshot keys it
// applies. The client's operations keep their names here and change the parts.
class Remote : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString bridgeID READ bridgeID NOTIFY bridgeIDChanged)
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
    Q_PROPERTY(bool pairingCodeUsed READ pairingCodeUsed NOTIFY pairingCodeUsedChanged)
    Q_PROPERTY(QString machineName READ machineName WRITE setMachineName NOTIFY machineNameChanged)
    Q_PROPERTY(
        bool closeCodexWhenIdle READ closeCodexWhenIdle WRITE setCloseCodexWhenIdle NOTIFY closeCodexWhenIdleChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly WRITE setMenuBarOnly NOTIFY menuBarOnlyChanged)

public:
    explicit Remote(const QString &profileID, QObject *parent = nullptr);
    // `local` is set exactly for this computer's own bridge (the first profile).
    Remote(const QString &profileID, bool local, QObject *parent = nullptr);
    ~Remote() override;

    const QString &profileID() const { return m_profileID; }
    // A per-profile user-defaults key: the prefix followed by the profile id.
    QString profileKey(QLatin1StringView prefix) const { return prefix + m_profileID; }

    // Hooks the fleet sets (duplicate-identity guard, project references).
    std::function<void(const QString &bridgeID)> validateBridgeIdentity;
    std::function<QCoro::Task<void>(const QString &threadID, const QString &text)> prepareProjectReferences;

    // ---- The parts ----
    ChatsState &chatsState() const { return *m_chats; }
    QueueState &queueState() const { return *m_queue; }
    ApprovalsState &approvalsState() const { return *m_approvals; }
    ProjectsState &projectsState() const { return *m_projects; }
    UsageState &usageState() const { return *m_usage; }
    DesktopState &desktopState() const { return *m_desktop; }

    // ---- Events ----
    using EventHandler = std::function<void(const BridgeEvent &event)>;
    using SnapshotHandler = std::function<void(const QJsonObject &reply)>;
    // Handlers run in the order of registration.
    void onEvent(const QString &method, EventHandler handler);
    // Applies the snapshot keys of every "/events" reply it handles.
    void onSnapshot(SnapshotHandler handler);
    // One element of an "/events" reply's "events" list ("message" and "at").
    void dispatchEvent(const QJsonObject &event);
    // The snapshot keys of an "/events" reply.
    void applySnapshot(const QJsonObject &reply);

    // ---- Identity and connection ----
    const QString &bridgeID() const { return m_bridgeID; }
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
    // The bridge reported the code redeemed ("bridge/pairing/redeemed", or its snapshot's
    // "redeemedPairingCodes"); a new code starts unused.
    bool pairingCodeUsed() const { return m_pairingCodeUsed; }

    qint64 cursor() const { return m_cursor; }
    bool hasHandshake() const { return m_hasHandshake; }
    const QString &serverEventEpoch() const { return m_serverEventEpoch; }
    const TaskHandle &libraryLoader() const { return m_libraryLoader; }
    const TaskHandle &projectRefreshTask() const { return m_projectRefreshTask; }

    // Ordinary requests; the event poll (replaced by reconnect()); file downloads.
    BridgeSession *session() const { return m_session; }
    BridgeSession *eventSession() const { return m_eventSession; }
    BridgeSession *downloadSession() const { return m_downloadSession; }

    // The back-off of the connection driver (tests shorten it).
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
    void setPairingCodeUsed(bool used);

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
    // Stops the request queue's background work: its pump.
    void stopQueueWork();
    // Starts this computer's bridge (not forced) and records whether it runs.
    QCoro::Task<void> startLocalBridge(bool userInitiated);
    // A fresh event session and, when the connection is wanted, a fresh handshake and poll loop.
    void reconnect();

    // ---- Bridge settings and application mode ----
    const QString &machineName() const { return m_machineName; }
    bool closeCodexWhenIdle() const { return m_closeCodexWhenIdle; }
    // The bridge settings as the connection screen edits them before saving.
    void setMachineName(const QString &name);
    void setCloseCodexWhenIdle(bool close);
    bool menuBarOnly() const { return m_menuBarOnly; }
    void setMenuBarOnly(bool menuBarOnly);

    // ---- Identity change and library load ----
    // The identity a handshake read ("bridgeID" of "/health", empty when it had none).
    void applyBridgeIdentity(const QString &bridgeID);
    // Starts the library load after a handshake, keeping its handle in libraryLoader().
    void startLibraryLoad();
    QCoro::Task<void> loadLibrary(CancellationToken token);
    QCoro::Task<void> loadProjects();
    QCoro::Task<void> loadChatApprovals();
    QCoro::Task<void> loadApplicationApprovals();
    // Reloads what an event gap may have lost: the approved chats, then the selected chat's newest turns.
    QCoro::Task<void> recoverFromGap();

    // ---- Projects, threads, usage and working folders ----
    QCoro::Task<ProjectThreadsPage> loadProjectThreads(Project project, std::optional<QString> cursor = std::nullopt);
    QCoro::Task<void> createChat(Project project);
    QCoro::Task<void> createProject(QString name, QString group);
    QCoro::Task<void> refreshUsage();
    QCoro::Task<QList<WorkspaceOption>> loadWorkspaces();
    QCoro::Task<void> setThreadWorkspace(Chat chat, QString path, qint64 revision);

    // ---- Chats ----
    QCoro::Task<void> loadChats(bool append);
    void selectChat(const Chat &chat);
    QCoro::Task<void> loadTurns(QString thread, bool older);
    void markCompletionRead(const QString &thread);
    QCoro::Task<void> syncCompletionReads();
    QCoro::Task<void> startThread();
    // Sends the text to the chat with "turn/start". A message that joined the running turn is told as
    // such; a new turn shows as running at once unless the chat's events already said otherwise.
    QCoro::Task<TurnStart> startTurn(QString thread, QString text);

    // ---- Queue ----
    QCoro::Task<void> syncQueue(bool force);
    QCoro::Task<void> runQueuePump(CancellationToken token);

    // ---- Desktop image, photos, downloads, diagnostics ----
    QCoro::Task<void> desktop(QJsonObject action);
    QCoro::Task<QByteArray> loadPhoto(QString id);
    // Returns the downloaded file's path.
    QCoro::Task<QString> downloadFile(QString id, QString name);
    QCoro::Task<void> reportUnsupportedRequest(QJsonObject serverRequest);

Q_SIGNALS:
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
    void pairingCodeUsedChanged();
    void machineNameChanged();
    void closeCodexWhenIdleChanged();
    void menuBarOnlyChanged();

private:
    void restoreState(bool local);
    void startProjectRefresh();
    QCoro::Task<void> reloadAfterTurn(QString thread);
    QCoro::Task<QJsonObject> syncHealth();
    // The project load of a task that can be cancelled: a cancelled load changes nothing.
    QCoro::Task<void> loadProjects(CancellationToken token);

    const QString m_profileID;
    QString m_bridgeID;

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
    bool m_pairingCodeUsed = false;

    qint64 m_cursor = 0;
    bool m_hasHandshake = false;
    QString m_serverEventEpoch;
    TaskHandle m_libraryLoader;
    TaskHandle m_projectRefreshTask;
    BridgeSession *m_session = nullptr;
    BridgeSession *m_eventSession = nullptr;
    BridgeSession *m_downloadSession = nullptr;
    std::unique_ptr<BridgeConnectionDriver> m_connectionDriver;

    QString m_machineName;
    bool m_closeCodexWhenIdle = true;
    bool m_menuBarOnly = false;

    QHash<QString, QList<EventHandler>> m_eventHandlers;
    QList<SnapshotHandler> m_snapshotHandlers;

    // Created in this order; each may read the ones before it.
    std::unique_ptr<ProjectsState> m_projects;
    std::unique_ptr<ApprovalsState> m_approvals;
    std::unique_ptr<UsageState> m_usage;
    std::unique_ptr<DesktopState> m_desktop;
    std::unique_ptr<ChatsState> m_chats;
    std::unique_ptr<QueueState> m_queue;
};
