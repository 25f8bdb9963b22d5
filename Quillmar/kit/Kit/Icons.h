#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Icons by the symbol names the screens use ("folder", "chart.bar", ...): the desktop theme's icon of
// the matching freedesktop name where the theme has one, else a bundled drawing of the symbol.
namespace Icons {
// The symbol of the application's mark: its window and tray icon and the main window's header.
extern const QString markSymbol;
// The symbol's icon; `color` tints the bundled drawing (default: the palette's text colour).
QIcon symbol(const QString &symbolName, const QColor &color = {});
// The symbol's icon where the kit knows the symbol; else the desktop theme's icon of `freedesktopName`.
QIcon symbolOr(const QString &symbolName, const QString &freedesktopName);
// Always the bundled drawing, for places that must look the same on every desktop.
QIcon bundled(const QString &symbolName, const QColor &color = {});
// The bundled drawing on a rounded square of `backdrop`: a mark that reads on light and dark alike.
QIcon badged(const QString &symbolName, const QColor &color, const QColor &backdrop);
// The desktop theme's icon of the symbol's freedesktop name, else `fallback`.
QIcon themedOr(const QString &symbolName, const QIcon &fallback);
// The freedesktop icon name of a symbol; empty for a symbol without one.
QString freedesktopName(const QString &symbolName);
// Whether a drawing of its own is bundled for the symbol (others get a plain circle).
bool hasBundledDrawing(const QString &symbolName);
} // namespace Icons
