#pragma once

class ScreenRegistry;

// Installs the Downloads screen of one machine and the "Downloads on this device" setting.
void installDownloadsScreens(ScreenRegistry &screens);
