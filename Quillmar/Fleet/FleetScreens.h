#pragma once

struct Screens;

// Puts the fleet's screens in their places in the shell: the Bridges tab and the four machine
// surfaces (Browser, Downloads, Reports, Usage), with the usage screen of each machine.
void installFleetScreens(Screens &screens);
