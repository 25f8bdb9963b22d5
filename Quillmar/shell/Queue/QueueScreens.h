#pragma once

class ScreenRegistry;

// Installs the request queue's screens: the Queue tab.
void installQueueScreens(ScreenRegistry &screens);
