#pragma once

class MobileInstaller;
class QObject;
class ScreenRegistry;

// Installs the companion app installer's section of the Downloads screen. Until the shell has made the
// shared installer, the section's placeholder stands in its place.
void installIOSInstallsScreens(ScreenRegistry &screens);

// The program's installer over this computer's device tools, with the companion app shipped beside the
// program (a "MobileClient" folder, else a "MobileClient.zip" archive), this build's number as the build
// every payload must carry and the standard settings store.
MobileInstaller *makeMobileInstaller(QObject *owner);
