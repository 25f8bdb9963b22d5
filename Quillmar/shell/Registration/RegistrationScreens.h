#pragma once

class RegistrationRelay;
class ScreenRegistry;

// Installs the registration status view, the publisher window's view and the registration sheet.
void installRegistrationScreens(ScreenRegistry &screens);

// Gives the relay the shell's notices, alerts and bring-to-front.
void connectRegistrationRelay(RegistrationRelay &relay);

// The "--configure-registration-admin" mode: reads the publisher credential from standard input (unechoed at
// a terminal), stores it and returns the process's exit status.
int configureRegistrationAdmin();
