#include "Projects/ProjectsScreens.h"

#include "App/ScreenRegistry.h"
#include "Projects/ProjectLocationSettings.h"
#include "Projects/ProjectsView.h"
#include "Projects/TransferHistoryView.h"

void installProjectsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::ProjectsView, [](const ScreenContext &context) -> QWidget * {
        return new ProjectsView(*context.fleet, context.parent);
    });
    screens.install(Screen::TransferHistoryView, [](const ScreenContext &context) -> QWidget * {
        return new TransferHistoryView(context.client, context.parent);
    });
    screens.install(Screen::ProjectLocationSettings, [](const ScreenContext &context) -> QWidget * {
        return new ProjectLocationSettings(context.client, context.parent);
    });
}
