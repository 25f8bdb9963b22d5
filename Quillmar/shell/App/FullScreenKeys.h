#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

class QWidget;

// The keys that enter and leave full screen in a main window: F11, and the desktop's own full-screen
// sequence where it has another one.
namespace FullScreenKeys {

QList<QKeySequence> keys();
// The keys as the user reads them: "F11", or "F11 or Ctrl+Shift+F".
QString text();
// Binds the keys to toggling the window's full screen.
void install(QWidget *window);
void toggle(QWidget *window);

} // namespace FullScreenKeys
