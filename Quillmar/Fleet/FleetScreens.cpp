#include "Fleet/FleetScreens.h"

#include "App/Screens.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/MachineSurface.h"

void installFleetScreens(Screens &screens)
{
    screens.bridges = [](BridgeFleet &fleet, OpenWindow openWindow) {
        return new BridgeSettingsView(&fleet, std::move(openWindow));
    };
    screens.machineSurface = [](BridgeFleet &fleet, const QString &kind, const QString &preferredProfile) {
        return new MachineSurface(&fleet, kind, preferredProfile);
    };
}
