#pragma once

class ScreenRegistry;

// Installs the Downloads screen of one machine, the "Downloads on this device" setting and the App Store tab.
void installDownloadsScreens(ScreenRegistry &screens);
