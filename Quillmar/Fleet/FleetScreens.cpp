#include "Fleet/FleetScreens.h"

#include "App/Screens.h"
#include "App/UsageView.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/MachineScreens.h"
#include "Fleet/MachineSurface.h"

void installFleetScreens(Screens &screens)
{
    screens.bridges = [](BridgeFleet &fleet, OpenWindow openWindow) {
        return new BridgeSettingsView(&fleet, std::move(openWindow));
    };
    screens.machineSurface = [](BridgeFleet &fleet, const QString &kind, const QString &preferredProfile) {
        return new MachineSurface(&fleet, kind, preferredProfile);
    };
    if (!MachineScreens::isRegistered(QStringLiteral("UsageView"))) {
        MachineScreens::registerScreen(QStringLiteral("UsageView"), [](BridgeFleet *, Remote *remote, QWidget *parent) {
            auto *usage = new UsageView(parent);
            usage->setClient(remote);
            return usage;
        });
    }
}
