#include "Notifications/PushNotifications.h"

#include "Fleet/BridgeFleet.h"

PushNotifications &PushNotifications::shared()
{
    static auto *instance = new PushNotifications;
    return *instance;
}

void PushNotifications::attach(BridgeFleet *fleet)
{
    m_fleet = fleet;
}
