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

// Device registration: the windows its notices open, its polling for the life of the process, and the
// "--configure-registration-admin" mode, which reads the publisher credential from standard input and
// returns the process's exit status.
void setRegistrationWindowHooks(std::function<void()> showRecipient, std::function<void()> showPublisher);
void startRegistrationPolling();
int configurePublisherCredential();

} // namespace AppServices
