#include "App/ApplicationScreens.h"

#include "App/AboutView.h"
#include "App/AppComposition.h"
#include "App/ScreenRegistry.h"
#include "App/UserGuideSection.h"
#include "Approvals/ApprovalsScreens.h"
#include "Chats/ChatsScreens.h"
#include "CloudRelay/CloudRelayScreens.h"
#include "DesktopControl/DesktopControlScreens.h"
#include "Downloads/DownloadsScreens.h"
#include "Fleet/FleetScreens.h"
#include "IOSInstalls/IOSInstallsScreens.h"
#include "LocalHost/HostScreens.h"
#include "Notifications/NotificationsScreens.h"
#include "Projects/ProjectsScreens.h"
#include "Queue/QueueScreens.h"
#include "Registration/RegistrationScreens.h"
#include "Reports/ReportsScreens.h"
#include "Usage/UsageView.h"

void installApplicationScreens(ScreenRegistry &screens)
{
    installApplicationScreens(screens, AppComposition());
}

void installApplicationScreens(ScreenRegistry &screens, const AppComposition &composition)
{
    screens.install(Screen::AboutView, [](const ScreenContext &context) { return new AboutView(context.parent); });
    screens.install(Screen::UserGuideSection,
                    [](const ScreenContext &context) { return new UserGuideSection(context.parent); });
    screens.install(Screen::UsageView, [](const ScreenContext &context) {
        auto *usage = new UsageView(context.parent);
        usage->setClient(context.client);
        return usage;
    });
    installNotificationsScreens(screens);
    installFleetScreens(screens);
    installHostScreens(screens);
    installCloudRelayScreens(screens);
    installChatsScreens(screens);
    installQueueScreens(screens);
    installApprovalsScreens(screens);
    installProjectsScreens(screens);
    installDownloadsScreens(screens, composition.checkForUpdates);
    installDesktopControlScreens(screens, [permission = composition.desktopControl] { permission.request(); });
    installIOSInstallsScreens(screens);
    installReportsScreens(screens);
    installRegistrationScreens(screens);
}
