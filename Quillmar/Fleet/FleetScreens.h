#pragma once

struct Screens;

// Puts the fleet's screens in their places in the shell: the Bridges tab and the four machine
// surfaces (Browser, Downloads, Reports, Usage).
void installFleetScreens(Screens &screens);
