#pragma once

struct AppComposition;
class ScreenRegistry;

// Installs every screen built so far: the shell's own (About, the Help section, the usage screen of
// one machine) and those of the fleet, of this computer's bridge and of the relay. The rest stay placeholders.
// The screens that offer the update check or the desktop-control permission take them from `composition`.
void installApplicationScreens(ScreenRegistry &screens, const AppComposition &composition);
// With the program's own composition.
void installApplicationScreens(ScreenRegistry &screens);
