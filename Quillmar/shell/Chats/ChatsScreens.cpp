#include "Chats/ChatsScreens.h"

#include "App/ScreenRegistry.h"
#include "Chats/ChatsView.h"

void installChatsScreens(ScreenRegistry &screens)
{
    screens.install(Screen::ChatsView, [](const ScreenContext &context) -> QWidget * {
        return new ChatsView(*context.fleet, context.requests, context.parent);
    });
}
