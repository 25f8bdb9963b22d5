#pragma once

class ScreenRegistry;

// Installs the screens of this computer's bridge: its controls and its set-up panel, which pairs the
// freshly installed bridge into the fleet of the screen that shows it.
void installHostScreens(ScreenRegistry &screens);
