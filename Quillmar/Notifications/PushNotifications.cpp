#include "Notifications/PushNotifications.h"

#include "Fleet/BridgeFleet.h"

PushNotifications &PushNotifications::shared()
{
    static auto *instance = new PushNotifications;
    return *instance;
}

BridgeFleet *PushNotifications::fleet() const
{
    return m_fleet.data();
}

void PushNotifications::attach(BridgeFleet *fleet)
{
    m_fleet = fleet;
}
