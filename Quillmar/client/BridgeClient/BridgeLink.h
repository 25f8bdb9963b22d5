#pragma once

#include "BridgeClient/BridgeEvent.h"
#include "BridgeClient/BridgeReply.h"
#include "Core/Async.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// What the parts of a bridge client (chats, queue, approvals, projects, usage, desktop) may use of
// their client: its requests, its events and the little of its connection state their rules read.
// The client implements it; a part's tests give a fake.
class BridgeLink
{
public:
    using EventHandler = EventTable::Handler;
    using SnapshotHandler = std::function<void(const QJsonObject &reply)>;

    virtual ~BridgeLink() = default;

    // ---- Identity and connection ----
    virtual const QString &profileID() const = 0;
    // A per-profile user-defaults key: the prefix followed by the profile id.
    QString profileKey(QLatin1StringView prefix) const { return prefix + profileID(); }
    // Empty until a handshake named the bridge.
    virtual const QString &bridgeID() const = 0;
    virtual const QString &bridgeBuild() const = 0;
    virtual const QString &machineName() const = 0;
    // The address requests go to; a change of it leaves whatever the old address answered.
    virtual const QString &endpoint() const = 0;
    // The client holds a pairing token.
    virtual bool paired() const = 0;
    virtual bool connected() const = 0;
    // A connection attempt is under way.
    virtual bool connectionWorking() const = 0;
    // Takes the identity and build that a "/health" reply names; throws when the identity is refused.
    virtual void applyHealth(const QJsonObject &health) = 0;
    // The build a reply named on its own ("bridgeBuild" of a submission, "build" of a health check).
    virtual void setBridgeBuild(const QString &build) = 0;
    // The fleet's preparation of the project links in an outgoing message (thread, text); empty while no
    // fleet installed one.
    virtual std::function<QCoro::Task<void>(QString thread, QString text)> projectReferenceHook() const { return {}; }

    // ---- Requests ----
    // One bridge request: POST with a JSON body, GET without; the route's default time-out unless one is
    // given. Returns the reply object.
    virtual QCoro::Task<QJsonObject> request(QString path, std::optional<QJsonObject> body = std::nullopt,
                                             std::optional<double> timeout = std::nullopt,
                                             CancellationToken cancel = {}) = 0;
    // The same POST request with its reply's body unread, for a reply too large to build as a document
    // before it is walked. Throws as `request` does for a failed exchange, never for the body.
    virtual QCoro::Task<QByteArray> requestText(QString path, QJsonObject body);
    // A JSON-RPC method through POST "/rpc"; returns the method's result object as the bridge sends it.
    QCoro::Task<QJsonObject> rpc(QString method, QJsonObject params, CancellationToken cancel = {});
    // The same method's result as the text the bridge sent.
    QCoro::Task<QByteArray> rpcText(QString method, QJsonObject params);
    // The raw reply of a GET for a chat attachment, its body at most `limit` bytes; through the relay for
    // a relayed profile.
    virtual QCoro::Task<BridgeReply> fetchAttachment(QString path, qint64 limit) = 0;

    // ---- What the user reads ----
    // The last user-facing failure; empty clears it.
    virtual void setError(const QString &error) = 0;
    virtual void setConnectionMessage(const QString &message) = 0;

    // ---- Events ----
    virtual void onEvent(const QString &method, EventStage stage, EventHandler handler) = 0;
    // Handlers of the snapshot keys of every "/events" reply; each applies keys of its own.
    virtual void onSnapshot(SnapshotHandler handler) = 0;
};
