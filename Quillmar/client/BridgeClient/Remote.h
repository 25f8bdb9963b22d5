#pragma once

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/EventPollTiming.h"
#include "Core/Async.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ApprovalsState;
class BridgeParts;
class ChatsState;
class DesktopState;
struct EventsReply;
class ProjectsState;
class QueueState;
class UsageState;
class QDeadlineTimer;

// The client of one bridge profile: the only way any screen reaches a bridge. One per profile,
// created by the fleet and kept for its life. All state lives on the main thread. The screens see it as
// a BridgeClient; the code that makes, pairs and connects clients sees it whole.
//
// It owns the transport, the connection and the table of event handlers. What it holds of its bridge
// lives in parts declared in the folders of their subsystems (chats, queue, approvals, projects, usage,
// desktop), each with its own properties, change signals and operations; a part reaches the bridge only
// through the client's BridgeLink.
class Remote : public BridgeClient
{
    Q_OBJECT

    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)

public:
    explicit Remote(const QString &profileID, QObject *parent = nullptr);
    // `local` is set exactly for this computer's own bridge (the first profile).
    Remote(const QString &profileID, bool local, QObject *parent = nullptr);
    ~Remote() override;

    const QString &profileID() const override { return m_profileID; }
    // This computer's own bridge: only its screens offer installing, starting and stopping it.
    bool isLocal() const override { return m_local; }

    // Hooks the fleet sets (duplicate-identity guard, project references).
    std::function<void(const QString &bridgeID)> validateBridgeIdentity;
    std::function<QCoro::Task<void>(const QString &threadID, const QString &text)> prepareProjectReferences;
    std::function<QCoro::Task<void>(QString thread, QString text)> projectReferenceHook() const override;

    // ---- The parts ----
    ChatsState &chats() const override;
    QueueState &queue() const override;
    ApprovalsState &approvals() const override;
    ProjectsState &projects() const override;
    UsageState &usage() const override;
    DesktopState &desktop() const override;

    // ---- Events ----
    void onEvent(const QString &method, EventStage stage, EventHandler handler) override;
    // Applies the snapshot keys of every "/events" reply it handles.
    void onSnapshot(SnapshotHandler handler) override;
    // One element of an "/events" reply's "events" list ("message" and "at").
    void dispatchEvent(const QJsonObject &event);
    // The snapshot keys of an "/events" reply.
    void applySnapshot(const QJsonObject &reply);

    // ---- Identity and connection ----
    const QString &bridgeID() const override { return m_bridgeID; }
    const QString &endpoint() const override { return m_endpoint; }
    const QString &token() const { return m_token; }
    bool paired() const override { return !m_token.isEmpty(); }
    bool connected() const override { return m_connected; }
    bool connectionWorking() const override { return m_connectionWorking; }
    const QString &connectionMessage() const override { return m_connectionMessage; }
    const QString &bridgeBuild() const override { return m_bridgeBuild; }
    // The last user-facing failure; empty when none.
    const QString &error() const override { return m_error; }
    bool hostRunning() const override { return m_hostRunning; }
    const QString &pairingCode() const override { return m_pairingCode; }
    // Invalid when no code is offered.
    const QDateTime &pairingExpires() const override { return m_pairingExpires; }
    // The bridge reported the code redeemed ("bridge/pairing/redeemed", or its snapshot's
    // "redeemedPairingCodes"); a new code starts unused.
    bool pairingCodeUsed() const override { return m_pairingCodeUsed; }

    qint64 cursor() const { return m_cursor; }
    bool hasHandshake() const { return m_hasHandshake; }
    const QString &serverEventEpoch() const { return m_serverEventEpoch; }
    const TaskHandle &libraryLoader() const { return m_libraryLoader; }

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
    void setConnectionMessage(const QString &message) override;
    void setBridgeBuild(const QString &build) override;
    void setError(const QString &error) override;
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
                                     std::optional<double> timeout = std::nullopt,
                                     CancellationToken cancel = {}) override;
    QCoro::Task<QByteArray> requestText(QString path, QJsonObject body) override;
    // The direct request; refuses endpoints the direct route does not accept and loopback ports
    // that another user serves.
    BridgeURLRequest urlRequest(const QString &path, const std::optional<QJsonObject> &body = std::nullopt) const;
    QCoro::Task<BridgeReply> fetchAttachment(QString path, qint64 limit) override;
    // Runs the operation; any failure but a cancellation becomes the client's error text.
    QCoro::Task<void> runReportingErrors(std::function<QCoro::Task<void>()> operation);

    // Created on first use and kept for the client's life.
    BridgeConnectionDriver *connectionDriver();
    QCoro::Task<void> startConnection() override;
    QCoro::Task<void> handshake(CancellationToken cancel = {});
    QCoro::Task<void> pollEvents(bool resync, CancellationToken cancel = {});
    // Applies one "/events" reply in one step: nothing of it waits.
    void applyEventsReply(const QJsonObject &reply, const CancellationToken &cancel = {});
    // Applies one "/events" reply with the same result, its events in slices of bounded work with a return to
    // the event loop between them. Cancelled or left by its client midway, it stops before the next event and
    // keeps the cursor, so that the next poll fetches the rest again.
    QCoro::Task<void> applyEventsReplyInSlices(EventsReply reply, CancellationToken cancel = {});
    // The reload after a reply that reported a gap; finished when none runs.
    const TaskHandle &gapRecovery() const { return m_gapRecovery; }
    void connectionStateChanged(const BridgeConnectionDriver::State &state);

    void resetConnection();
    // Starts this computer's bridge (not forced) and records whether it runs.
    QCoro::Task<void> startLocalBridge(bool userInitiated);
    // A fresh event session and, when the connection is wanted, a fresh handshake and poll loop.
    void reconnect();

    // ---- Bridge settings and application mode ----
    const QString &machineName() const override { return m_machineName; }
    bool closeCodexWhenIdle() const override { return m_closeCodexWhenIdle; }
    // The bridge settings as the connection screen edits them before saving.
    void setMachineName(const QString &name);
    void setCloseCodexWhenIdle(bool close);
    bool menuBarOnly() const override { return m_menuBarOnly; }
    void setMenuBarOnly(bool menuBarOnly);

    // ---- Identity change and library load ----
    // The identity a handshake read ("bridgeID" of "/health", empty when it had none).
    void applyBridgeIdentity(const QString &bridgeID);
    void applyHealth(const QJsonObject &health) override;
    // Starts the library load after a handshake, keeping its handle in libraryLoader().
    void startLibraryLoad();
    QCoro::Task<void> loadLibrary(CancellationToken token);

    // ---- Downloads ----
    // Returns the downloaded file's path.
    QCoro::Task<QString> downloadFile(QString id, QString name) override;
    QCoro::Task<BridgeReply> fetchDirect(QString path, qint64 limit, double timeout,
                                         CancellationToken cancel = {}) override;

private:
    void restoreState(bool local);
    // A request's whole reply, of any status, through the relay or directly; the direct reply within
    // `deadline` when one is given.
    QCoro::Task<BridgeReply> exchange(QString path, std::optional<QJsonObject> body, std::optional<double> timeout,
                                      std::optional<std::chrono::milliseconds> deadline, CancellationToken cancel);
    // How the route this client takes words a refusal.
    RouteWording routeWording() const;

    // The parts of applying an events reply: what comes before its events, its events from `next` until the
    // deadline passes (returning where it stopped), and what comes after them.
    void beginEventsReply(const QJsonObject &reply);
    qsizetype dispatchEvents(const EventsReply &reply, qsizetype next, const QDeadlineTimer &deadline);
    void finishEventsReply(const QJsonObject &reply);
    void startGapRecovery();
    static QCoro::Task<void> recoverFromGaps(QPointer<Remote> self);
    void cancelGapRecovery();

    const QString m_profileID;
    const bool m_local;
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
    // When the last direct poll was sent, on the poll's clock; invalid before the first of a connection.
    QDateTime m_lastPollStart;
    TaskHandle m_gapRecovery;
    // A gap arrived while a recovery ran: it runs once more when it ends.
    bool m_gapRecoveryAgain = false;
    bool m_hasHandshake = false;
    QString m_serverEventEpoch;
    TaskHandle m_libraryLoader;
    BridgeSession *m_session = nullptr;
    BridgeSession *m_eventSession = nullptr;
    BridgeSession *m_downloadSession = nullptr;
    std::unique_ptr<BridgeConnectionDriver> m_connectionDriver;

    QString m_machineName;
    bool m_closeCodexWhenIdle = true;
    bool m_menuBarOnly = false;

    EventTable m_eventHandlers;
    QList<SnapshotHandler> m_snapshotHandlers;

    std::unique_ptr<BridgeParts> m_parts;
};
