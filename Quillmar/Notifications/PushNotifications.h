#pragma once

#include <QObject>
#include <QPointer>

class BridgeFleet;

// The single push coordinator. Background push needs a device token from a push service, which
// this computer does not have yet, so no push sync is ever scheduled here.
class PushNotifications : public QObject
{
    Q_OBJECT

public:
    static PushNotifications &shared();

    BridgeFleet *fleet() const { return m_fleet.data(); }
    // Keeps the fleet weakly; called after every relayed client change.
    void attach(BridgeFleet *fleet);

private:
    PushNotifications() = default;

    QPointer<BridgeFleet> m_fleet;
};
