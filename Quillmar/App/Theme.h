#pragma once

#include <QColor>
#include <QFont>

class QApplication;
class QWidget;

// The look every screen shares: a dark palette built on the four theme colours of QuillmarApp, tinted
// blue, and the few font sizes the screens use.
namespace Theme {
QColor secondaryTextColor();
QColor separatorColor();
QColor successColor(); // the standard green of a connected dot
QColor errorColor();

// Installs the style, the dark palette and the tint for the whole application.
void apply(QApplication &application);
// Gives one window the dark palette and the blue tint (they are also the application's defaults).
void preferDark(QWidget *window);
// Paints a widget's background with the full-window colour.
void useWindowBackground(QWidget *widget);

QFont captionFont();
QFont caption2Font();
QFont titleFont();
QFont title2Font();
QFont boldFont();
} // namespace Theme
