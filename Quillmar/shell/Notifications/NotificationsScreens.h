#pragma once

class ScreenRegistry;

// The notification settings and the background push screen.
void installNotificationsScreens(ScreenRegistry &screens);
