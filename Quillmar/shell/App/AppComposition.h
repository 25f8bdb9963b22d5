#pragma once

#include "DesktopControl/DesktopControlPermission.h"
#include "Notifications/NotificationRequests.h"

#include <functional>

class BridgeFleet;
class MobileInstaller;
class QObject;
class RegistrationRelay;

// The one place where the shell is joined to the parts of the program that it starts and asks. A new
// composition holds the program's own parts; tests put fakes in their place.
struct AppComposition
{
    AppComposition();

    // The "--cloudkit-check" mode: proves the relay on the main thread's event loop and ends the process.
    std::function<void()> runRelaySelfTest;
    // A new fleet: it loads the profiles and creates one client per profile.
    std::function<BridgeFleet *()> makeFleet;
    // The process-wide installer of the companion iPhone app, owned by `owner`.
    std::function<MobileInstaller *(QObject *owner)> makeMobileInstaller;
    // The "--codex-ui" mode: answers one desktop-control request and returns the exit status.
    std::function<int()> runDesktopControl;
    // The "--configure-registration-admin" mode: stores the publisher credential read from standard input and
    // returns the exit status.
    std::function<int()> configureRegistrationAdmin;
    // Whether this build controls the desktop, so that the tray may offer its permissions.
    bool hasDesktopControl = true;
    // The owner's answer on desktop control, asked in a window in front of the active one.
    DesktopControlPermission desktopControl;
    // The software-update component's "check now", which shows its own progress and results. Empty while this
    // copy has no updater; the program entry sets it once the component has started.
    std::function<void()> checkForUpdates;
    // Device registration, made on first use: each main window gives it its windows and starts its polling.
    std::function<RegistrationRelay *()> registration;
    // The notification controller's requests to the main windows.
    NotificationRequests notificationRequests;
};
