#pragma once

#include <functional>

// Services of the program that screens reach without knowing who provides them.
namespace AppServices {

// The software-update component's "check now", which shows its own progress and results. Installed by
// the part of the program that sets the component up; while none is installed there is nothing to check.
void setUpdateCheck(std::function<void()> check);
bool canCheckForUpdates();
void checkForUpdates();

// Asks the owner whether paired devices may see and drive the desktop application on this computer, and
// stores the answer.
void requestDesktopControlPermissions();
bool hasDesktopControl();

} // namespace AppServices
