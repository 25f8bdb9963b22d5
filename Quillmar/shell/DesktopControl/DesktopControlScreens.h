#pragma once

class ScreenRegistry;

// Installs the Browser tab of one machine.
void installDesktopControlScreens(ScreenRegistry &screens);
