#pragma once

#include <functional>

class ScreenRegistry;

// Installs the Downloads screen of one machine, the "Downloads on this device" setting and the App Store tab.
// The Downloads screen offers `checkForUpdates`, the update component's "check now", where it is set.
void installDownloadsScreens(ScreenRegistry &screens, std::function<void()> checkForUpdates = {});
