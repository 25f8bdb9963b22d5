#include "DesktopControl/DesktopControlScreens.h"

#include "App/ScreenRegistry.h"
#include "DesktopControl/BrowserView.h"

void installDesktopControlScreens(ScreenRegistry &screens)
{
    screens.install(Screen::BrowserView, [](const ScreenContext &context) {
        return new BrowserView(context.remote, context.fleet, context.parent);
    });
}
