#include "Reports/ReportsScreens.h"

#include "App/ScreenRegistry.h"
#include "BridgeClient/Remote.h" // the context's Remote converts to the BridgeClient the screens take
#include "Reports/AppReportMailbox.h"

void installReportsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::AppReportMailbox,
                    [](const ScreenContext &context) { return new AppReportMailbox(context.remote, context.parent); });
}
