#pragma once

#include "App/WindowID.h"

#include <QString>
#include <functional>

class QAction;
class QObject;
class QWidget;
class WindowRouter;

// The application menu's "About Quillmar" item: it opens the "about" window and brings it in front of
// whatever application was active.
namespace AboutCommands {

// openWindow opens a window by its identifier and returns it (the window router's open).
QAction *makeAboutAction(QObject *parent, std::function<QWidget *(WindowID identifier)> openWindow);
// The same through the router, which also brings the application forward: the main window's
// "Quillmar" menu and the tray menu both hold it.
QAction *makeAboutAction(QObject *parent, WindowRouter &router);

} // namespace AboutCommands
