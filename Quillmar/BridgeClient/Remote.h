#pragma once

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "Core/Async.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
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

public:
    explicit Remote(const QString &profileID, QObject *parent = nullptr);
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
    QNetworkAccessManager *session() const { return m_session; }
    QNetworkAccessManager *eventSession() const { return m_eventSession; }
    QNetworkAccessManager *downloadSession() const { return m_downloadSession; }

    // The back-off given to the connection driver when it is created (tests shorten it).
    std::function<double(int attempt)> connectionDelay = reconnectDelay;
    // The pause after each relayed poll, in seconds.
    double relayPollPause = 3;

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

    // ---- State ----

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

protected:
    // Assigns a published property and signals it (and published()) when the value really changes.
    template<typename T> bool update(T &field, const T &value, void (Remote::*changed)())
    {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(this->*changed)();
        Q_EMIT published();
        return true;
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
    QNetworkAccessManager *m_session = nullptr;
    QNetworkAccessManager *m_eventSession = nullptr;
    QNetworkAccessManager *m_downloadSession = nullptr;
    std::unique_ptr<BridgeConnectionDriver> m_connectionDriver;

    void startProjectRefresh();

    // ---- State ----
};
