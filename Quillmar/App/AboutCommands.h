#pragma once

#include "App/WindowID.h"

#include <QString>
#include <functional>

class QAction;
class QObject;
class QWidget;

// The application menu's "About Quillmar" item: it opens the "about" window and brings it in front of
// whatever application was active.
namespace AboutCommands {

// openWindow opens a window by its identifier and returns it (the window router's open).
QAction *makeAboutAction(QObject *parent, std::function<QWidget *(WindowID identifier)> openWindow);

} // namespace AboutCommands
