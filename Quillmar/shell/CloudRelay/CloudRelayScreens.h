#pragma once

class ScreenRegistry;

// Installs the relay's screens: the host settings inside this computer's bridge controls, the relay
// connection of one machine, and the "Relay server" section of the settings window.
void installCloudRelayScreens(ScreenRegistry &screens);
