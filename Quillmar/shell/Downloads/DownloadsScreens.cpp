#include "Downloads/DownloadsScreens.h"

#include "App/ScreenRegistry.h"
#include "Downloads/DownloadLocationSettings.h"
#include "Downloads/DownloadsView.h"
#include "Downloads/ProjectAppStoreView.h"

void installDownloadsScreens(ScreenRegistry &screens, std::function<void()> checkForUpdates)
{
    screens.install(Screen::DownloadsView, [checkForUpdates](const ScreenContext &context) {
        return new DownloadsView(context.client, context.fleet, nullptr, checkForUpdates, context.parent);
    });
    screens.install(Screen::DownloadLocationSettings,
                    [](const ScreenContext &context) { return new DownloadLocationSettings(context.parent); });
    screens.install(Screen::ProjectAppStoreView, [](const ScreenContext &context) {
        return new ProjectAppStoreView(context.fleet, nullptr, context.parent);
    });
}
