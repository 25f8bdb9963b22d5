#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

// The look every screen shares: a dark palette built on the four theme colours, tinted
// blue, and the few font sizes the screens use.
namespace Theme {
// An sRGB colour with opacity 1 from three components between 0 and 1.
QColor themeColor(double red, double green, double blue);
QColor windowBackgroundColor(); // full-window backgrounds
QColor cardColor();             // cards, banners and panels
QColor blueColor();             // the windows' tint; progress and emphasis in blue
QColor amberColor();            // emphasised text

// The product name as a wordmark of two runs, split at the same place wherever it is drawn.
QString wordmarkLeading();
QString wordmarkTrailing();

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
