#include "Fleet/FleetScreens.h"

#include "App/ScreenRegistry.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/MachineSurface.h"

void installFleetScreens(ScreenRegistry &screens)
{
    screens.install(Screen::BridgeSettingsView, [](const ScreenContext &context) {
        return new BridgeSettingsView(context.fleet, context.openWindow, context.parent);
    });
    const std::pair<Screen, const char *> surfaces[] = {{Screen::BrowserSurface, "browser"},
                                                        {Screen::DownloadsSurface, "downloads"},
                                                        {Screen::ReportsSurface, "reports"},
                                                        {Screen::UsageSurface, "usage"}};
    for (const auto &[surface, kind] : surfaces) {
        screens.install(surface, [kind = QString::fromLatin1(kind)](const ScreenContext &context) {
            return new MachineSurface(context.fleet, kind, context.preferredProfile, context.parent);
        });
    }
}
