#pragma once

class ScreenRegistry;

// Installs the approvals screens: the review window's page, and the application rule and the request
// compatibility log of one machine.
void installApprovalsScreens(ScreenRegistry &screens);
