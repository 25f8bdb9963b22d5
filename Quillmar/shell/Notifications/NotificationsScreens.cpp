#include "Notifications/NotificationsScreens.h"

#include "App/ScreenRegistry.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/NotificationPreferencesView.h"
#include "Notifications/PushSettingsView.h"

void installNotificationsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::NotificationPreferencesView, [](const ScreenContext &context) {
        return new NotificationPreferencesView(ApprovalNotifications::shared(), context.parent);
    });
    screens.install(Screen::PushSettingsView, [](const ScreenContext &context) {
        return new PushSettingsView(context.fleet, nullptr, context.parent);
    });
}
