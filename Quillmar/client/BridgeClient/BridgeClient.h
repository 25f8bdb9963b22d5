#pragma once

#include "BridgeClient/BridgeLink.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class ApprovalsState;
class ChatsState;
class DesktopState;
class ProjectsState;
class QueueState;
class UsageState;

// What the models and views of the subsystems see of one bridge client: its parts, its requests
// (BridgeLink), and the identity and connection state they show, each with its change signal. `Remote`
// is the one implementation; it alone owns the transport, the connection and the event table, and only
// the code that makes, pairs or connects a client includes it.
class BridgeClient : public QObject, public BridgeLink
{
    Q_OBJECT

    Q_PROPERTY(QString bridgeID READ bridgeID NOTIFY bridgeIDChanged)
    Q_PROPERTY(QString endpoint READ endpoint NOTIFY endpointChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool connectionWorking READ connectionWorking NOTIFY connectionWorkingChanged)
    Q_PROPERTY(QString connectionMessage READ connectionMessage NOTIFY connectionMessageChanged)
    Q_PROPERTY(QString bridgeBuild READ bridgeBuild NOTIFY bridgeBuildChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool hostRunning READ hostRunning NOTIFY hostRunningChanged)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingCodeChanged)
    Q_PROPERTY(QDateTime pairingExpires READ pairingExpires NOTIFY pairingExpiresChanged)
    Q_PROPERTY(bool pairingCodeUsed READ pairingCodeUsed NOTIFY pairingCodeUsedChanged)
    Q_PROPERTY(QString machineName READ machineName NOTIFY machineNameChanged)
    Q_PROPERTY(bool closeCodexWhenIdle READ closeCodexWhenIdle NOTIFY closeCodexWhenIdleChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly NOTIFY menuBarOnlyChanged)

public:
    using QObject::QObject;

    // This computer's own bridge: only its screens offer installing, starting and stopping it.
    virtual bool isLocal() const = 0;

    // ---- The parts ----
    virtual ChatsState &chats() const = 0;
    virtual QueueState &queue() const = 0;
    virtual ApprovalsState &approvals() const = 0;
    virtual ProjectsState &projects() const = 0;
    virtual UsageState &usage() const = 0;
    virtual DesktopState &desktop() const = 0;

    // ---- What the screens show of the connection ----
    virtual const QString &connectionMessage() const = 0;
    // The last user-facing failure; empty when none.
    virtual const QString &error() const = 0;
    virtual bool hostRunning() const = 0;
    virtual const QString &pairingCode() const = 0;
    // Invalid when no code is offered.
    virtual const QDateTime &pairingExpires() const = 0;
    // The bridge reported the code redeemed; a new code starts unused.
    virtual bool pairingCodeUsed() const = 0;
    virtual bool closeCodexWhenIdle() const = 0;
    virtual bool menuBarOnly() const = 0;

    // ---- The connection ----
    // Wants the connection (a screen's Reconnect) and runs or joins an attempt; throws that attempt's
    // failure, while the client keeps retrying on its own.
    virtual QCoro::Task<void> startConnection() = 0;

    // ---- Downloads ----
    // Downloads a bridge file into the download folder; returns the downloaded file's path.
    virtual QCoro::Task<QString> downloadFile(QString id, QString name) = 0;
    // The raw reply of a GET over the direct connection only, its body at most `limit` bytes, within
    // `timeout` seconds. Throws for a relayed profile or an endpoint the direct route refuses.
    virtual QCoro::Task<BridgeReply> fetchDirect(QString path, qint64 limit, double timeout,
                                                 CancellationToken cancel = {}) = 0;

Q_SIGNALS:
    void bridgeIDChanged();
    void endpointChanged();
    // The pairing token changed; the token itself is the client's alone.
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
};
