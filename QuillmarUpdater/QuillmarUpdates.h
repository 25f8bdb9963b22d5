#pragma once

// The second module's entry points: the report store and the software-update component.
namespace QuillmarUpdates {
// Starts the report store now and installs the software-update component a second later.
void start();
// Asks the update component for a user-initiated check; nothing without update settings.
void checkForUpdates();
} // namespace QuillmarUpdates
