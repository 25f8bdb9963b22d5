#pragma once

// The second module's entry point: the report store and the software-update component.
namespace QuillmarUpdates {
// Starts the report store now and installs the software-update component a second later.
void start();
} // namespace QuillmarUpdates
