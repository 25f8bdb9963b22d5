#pragma once

// Every tab, sheet and window of the application opened the way a user looks at them: the pictures
// of `make screenshots` and the checks of what every screen says are taken on the same tour.

#include <QString>
#include <functional>

class QuillmarApp;
class QWidget;

namespace ScreenTour {

// Runs the event loop for a moment, so that what was just opened is laid out and drawn.
void settle(int milliseconds = 150);

// Settles in short steps until `done` holds or `milliseconds` have passed.
void settleUntil(const std::function<bool()> &done, int milliseconds);

// Opens each screen in turn and hands it, while it is on screen, to `visit` with its picture name
// ("main-8-usage", "bridge-setup", ...). `visit` returns false for a screen it could not take; the
// tour goes on and returns false at the end. The application's windows must be registered (body()).
// With `install`, the first-run sheet installs this computer's bridge as a user would, and is taken
// again once the installation has ended ("first-run-sheet-installed").
bool run(QuillmarApp &app, const std::function<bool(const QString &, QWidget *)> &visit, bool install = false);

} // namespace ScreenTour
