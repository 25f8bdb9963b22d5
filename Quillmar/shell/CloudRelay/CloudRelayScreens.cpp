#include "CloudRelay/CloudRelayScreens.h"

#include "App/ScreenRegistry.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "CloudRelay/CloudHostSettings.h"
#include "CloudRelay/RelayServerSection.h"

void installCloudRelayScreens(ScreenRegistry &screens)
{
    screens.install(Screen::CloudHostSettings, [](const ScreenContext &context) {
        return new CloudHostSettings(CloudBridgeHostController::shared(), context.parent);
    });
    screens.install(Screen::CloudConnectionSection, [](const ScreenContext &context) {
        return new CloudConnectionSection(context.remote, nullptr, context.parent);
    });
    screens.install(Screen::RelayServerSection,
                    [](const ScreenContext &context) { return new RelayServerSection(nullptr, context.parent); });
}
