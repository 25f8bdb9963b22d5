#pragma once

#include <functional>

class ScreenRegistry;

// Installs the Browser tab of one machine; its "Enable desktop control" runs `requestPermission`.
void installDesktopControlScreens(ScreenRegistry &screens, std::function<void()> requestPermission = {});

// Asks the owner, in a window in front of the active one, whether paired devices may control the desktop.
bool askDesktopControlPermission();
