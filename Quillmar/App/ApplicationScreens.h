#pragma once

class ScreenRegistry;

// Installs every screen built so far: the shell's own (About, the Help section, the usage screen of
// one machine) and those of the fleet and of this computer's bridge. The rest stay placeholders.
void installApplicationScreens(ScreenRegistry &screens);
