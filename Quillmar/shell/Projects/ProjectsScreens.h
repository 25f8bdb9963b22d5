#pragma once

class ScreenRegistry;

// Installs the projects screens: the Projects tab, and one machine's transfer history and file locations.
void installProjectsScreens(ScreenRegistry &screens);
