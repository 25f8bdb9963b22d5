#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class LocalBridgeController;

// A paired machine's client as the reconnection after a start sees it.
struct LocalBridgeClient
{
    QString bridgeID;
    QString endpoint;
    QString token;
    // Starts the client's connection and waits for its first attempt; throws that attempt's failure.
    std::function<QCoro::Task<void>()> startConnection;
};

// Whether a client talks to this computer's bridge: the same bridge identity (when the controller
// knows one), or an endpoint on 127.0.0.1 or localhost.
bool belongsToLocalBridge(const QString &controllerBridgeID, const LocalBridgeClient &client);

// Starts, one after another, the connection of every client of this computer's bridge that has a
// token. Their failures are left to the clients, which keep retrying on their own.
QCoro::Task<void> reconnectLocalClients(QString controllerBridgeID, QList<LocalBridgeClient> clients);

// The state and rules of the local bridge controls: which buttons work, the busy confirmation and
// running an action.
class LocalBridgeControlsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool confirmation READ confirmation NOTIFY confirmationChanged)
    Q_PROPERTY(QString action READ action NOTIFY actionChanged)

public:
    // The clients of the fleet's profiles in their order; the fleet provides it.
    using FleetClients = std::function<QList<LocalBridgeClient>()>;

    explicit LocalBridgeControlsModel(LocalBridgeController &bridge, QObject *parent = nullptr);

    LocalBridgeController &bridge() const { return *m_bridge; }
    bool confirmation() const { return m_confirmation; }
    const QString &action() const { return m_action; }

    void setFleetClients(FleetClients clients) { m_fleetClients = std::move(clients); }

    bool canStart() const;
    bool canStop() const;
    bool canRestart() const;
    bool showsProgress() const;

    QString confirmationTitle() const;
    QString confirmationButton() const;
    static QString confirmationMessage();

    // Runs the action as the user's on a task of its own: closing the controls does not cancel it. A
    // busy refusal opens the confirmation; a start or restart reconnects the local clients.
    void run(const QString &action, bool force);
    // The task behind run(), for callers that wait for it.
    QCoro::Task<void> runAction(QString action, bool force);
    // The confirmation's destructive button: the refused action again, forced.
    void confirm();
    void cancelConfirmation();

Q_SIGNALS:
    void confirmationChanged();
    void actionChanged();
    // The controller's state that the buttons depend on changed.
    void stateChanged();

private:
    void setConfirmation(bool value);
    void setAction(const QString &value);

    QPointer<LocalBridgeController> m_bridge;
    bool m_confirmation = false;
    QString m_action = QStringLiteral("stop");
    FleetClients m_fleetClients;
};
