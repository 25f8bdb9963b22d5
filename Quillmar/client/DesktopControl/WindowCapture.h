#pragma once

#include <QJsonObject>
#include <QSize>

class DesktopSystem;
struct DesktopWindow;

namespace DesktopControl {

// "status": the permissions the mode needs and whether the desktop application runs; never fails.
QJsonObject status(DesktopSystem &system);

// Capture and input need the owner's opt-in and an X11 session.
bool screenCaptureAllowed(DesktopSystem &system);
// Reading and pressing controls need the opt-in and an accessibility bus that answers.
bool accessibilityAllowed(DesktopSystem &system);

// A window of the desktop application that an action may work on.
bool isCodexWindow(const DesktopWindow &window);
// The image size of a capture of a window of `frame` points.
QSize captureSize(QSizeF frame);

// Every action that has no place of its own: checks, brings the application forward unless passive,
// chooses a window and captures it ("screenshot") or hands it to the input step.
QJsonObject runWindowPipeline(const QJsonObject &request, DesktopSystem &system);

} // namespace DesktopControl
