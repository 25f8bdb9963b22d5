#pragma once

class ScreenRegistry;

// Installs every screen built so far: the shell's own (About, the Help section, the usage screen of
// one machine) and those of the fleet, of this computer's bridge and of the relay. The rest stay placeholders.
void installApplicationScreens(ScreenRegistry &screens);
