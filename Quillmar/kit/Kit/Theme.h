#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QLabel;
class QUrl;
class QWidget;

// The look every screen shares, and the one place that holds it: the dark palette built on the four
// theme colours, tinted blue, every other colour and font role the screens use, and the few ways of
// giving a label one of them.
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

QColor textColor();
QColor secondaryTextColor();
QColor disabledTextColor();
QColor separatorColor();
QColor cardBorderColor();
QColor successColor(); // the standard green: a connected dot, a running bridge
QColor warningColor(); // a stopped bridge and its failures
QColor errorColor();
QColor badgeColor();        // the count badge of a tab
QColor controlTrackColor(); // the track of a switch that is off
QColor disabledKnobColor(); // the knob of a switch that cannot be used

// Installs the style, the dark palette and the tint for the whole application.
void apply(QApplication &application);
// Gives one window the dark palette and the blue tint (they are also the application's defaults).
void preferDark(QWidget *window);
// Paints a widget's background with the full-window colour.
void useWindowBackground(QWidget *widget);

QFont captionFont();
QFont caption2Font();
QFont calloutFont();
QFont subheadlineFont();
QFont boldFont();
QFont headlineFont();
QFont title2Font();
QFont titleFont();
QFont largeTitleFont();
// The caption size of the system's fixed-pitch font.
QFont monospacedCaptionFont();
// Large fixed-pitch digits, spaced apart: a one-use code read off the screen.
QFont codeFont();

// Gives a widget's text (and a button's label) a colour.
void setTextColor(QWidget *widget, const QColor &color);
// A plain-text label; an invalid colour keeps the palette's text colour.
QLabel *label(const QString &text, const QFont &font, const QColor &color = {}, QWidget *parent = nullptr);
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent = nullptr);
// A wrapped paragraph of plain text.
QLabel *paragraph(const QString &text, const QFont &font, QWidget *parent = nullptr);
// An empty wrapped plain-text label that a view fills in, found by its object name.
QLabel *plainLabel(const QFont &font, const QString &objectName = {}, QWidget *parent = nullptr);
// A wrapped caption in the secondary colour.
QLabel *caption(const QString &text, QWidget *parent = nullptr);
// A link that opens its address in the user's browser or mail application.
QLabel *link(const QString &text, const QUrl &url, const QFont &font, QWidget *parent = nullptr);
} // namespace Theme
