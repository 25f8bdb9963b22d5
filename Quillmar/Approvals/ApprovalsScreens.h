#pragma once

class ScreenRegistry;

// Installs the approvals screens: the request compatibility log of one machine.
void installApprovalsScreens(ScreenRegistry &screens);
