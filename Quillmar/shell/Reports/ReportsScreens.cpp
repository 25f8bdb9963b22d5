#include "Reports/ReportsScreens.h"

#include "App/ScreenRegistry.h"
#include "Reports/AppReportMailbox.h"

void installReportsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::AppReportMailbox,
                    [](const ScreenContext &context) { return new AppReportMailbox(context.client, context.parent); });
}
