#pragma once

class ScreenRegistry;

// The screens of the reports mailbox.
void installReportsScreens(ScreenRegistry &screens);
