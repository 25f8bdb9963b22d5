#include "LocalHost/HostScreens.h"

#include "App/ScreenRegistry.h"
#include "Fleet/BridgeFleet.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/BridgeSetupView.h"
#include "LocalHost/FleetLocalBridge.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/LocalBridgeControls.h"
#include "LocalHost/LocalBridgeControlsModel.h"

void installHostScreens(ScreenRegistry &screens)
{
    screens.install(Screen::LocalBridgeControls,
                    [&screens](const ScreenContext &context) { return makeLocalBridgeControls(context, screens); });
    screens.install(Screen::BridgeSetupView,
                    [](const ScreenContext &context) { return makeBridgeSetupView(context); });
}

LocalBridgeControls *makeLocalBridgeControls(const ScreenContext &context, ScreenRegistry &screens,
                                             LocalBridgeController *controller)
{
    auto *controls =
        new LocalBridgeControls(controller ? *controller : LocalBridgeController::shared(), context.parent);
    controls->setOpenWindow(context.openWindow);
    // Start and Restart reconnect this computer's clients at once rather than at their next retry.
    controls->model()->setFleetClients(
        [fleet = QPointer<BridgeFleet>(context.fleet)] { return fleetLocalClients(fleet); });
    controls->setCloudHostSettings(screens.create(Screen::CloudHostSettings, context));
    return controls;
}

BridgeSetupView *makeBridgeSetupView(const ScreenContext &context, LocalBridgeController *controller)
{
    auto *view = new BridgeSetupView(context.parent);
    if (controller)
        view->installer()->setController(controller);
    QPointer<BridgeFleet> fleet(context.fleet);
    view->installer()->setPairLocalProfile(
        [fleet](QString endpoint, QString token) { return pairLocalBridge(fleet, endpoint, token); });
    return view;
}
