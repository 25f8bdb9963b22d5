#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QUrl>

class QLabel;
class QWidget;

// Text pieces of the informational screens (Usage, About, privacy, guide), in the kit's theme.
namespace ScreenText {

QFont largeTitleFont();
QFont headlineFont();
QFont subheadlineFont();
QFont calloutFont();
// The caption size of the system's fixed-pitch font.
QFont monospacedCaptionFont();

// A plain-text label; an invalid colour keeps the palette's text colour.
QLabel *label(const QString &text, const QFont &font, const QColor &color = {}, QWidget *parent = nullptr);
QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent = nullptr);
// A wrapped paragraph of plain text.
QLabel *paragraph(const QString &text, const QFont &font, QWidget *parent = nullptr);
// A link that opens its address in the user's browser or mail application.
QLabel *link(const QString &text, const QUrl &url, const QFont &font, QWidget *parent = nullptr);

// The kit's icon for a symbol; where the kit knows no such symbol, the desktop theme's icon of the
// given freedesktop name.
QIcon symbol(const QString &symbolName, const QString &freedesktopName);

} // namespace ScreenText
