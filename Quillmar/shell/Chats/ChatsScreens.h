#pragma once

class ScreenRegistry;

// Installs the Chats tab of the main window.
void installChatsScreens(ScreenRegistry &screens);
