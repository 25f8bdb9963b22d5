#pragma once

class ScreenRegistry;

// Installs the fleet's screens: the Bridges tab and the four machine surfaces (Browser, Downloads,
// Reports, Usage).
void installFleetScreens(ScreenRegistry &screens);
