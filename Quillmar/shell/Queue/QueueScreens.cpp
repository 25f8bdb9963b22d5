#include "Queue/QueueScreens.h"

#include "App/ScreenRegistry.h"
#include "Queue/OutboxView.h"

void installQueueScreens(ScreenRegistry &screens)
{
    screens.install(Screen::OutboxView,
                    [](const ScreenContext &context) { return new OutboxView(context.fleet, context.parent); });
}
