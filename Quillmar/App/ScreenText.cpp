#include "App/ScreenText.h"

#include "App/Icons.h"
#include "App/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <algorithm>

namespace {
QFont scaled(double factor)
{
    QFont font = QApplication::font();
    // A font may be sized in pixels, and then its point size reads as -1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    return font;
}
} // namespace

namespace ScreenText {

QFont largeTitleFont()
{
    QFont font = Theme::titleFont();
    font.setBold(true);
    return font;
}

QFont headlineFont()
{
    return Theme::boldFont();
}

QFont subheadlineFont()
{
    return scaled(0.93);
}

QFont calloutFont()
{
    return scaled(0.96);
}

QFont monospacedCaptionFont()
{
    QFont font = Theme::captionFont();
    font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setStyleHint(QFont::Monospace);
    return font;
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(font);
    if (color.isValid()) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, color);
        result->setPalette(palette);
    }
    return result;
}

QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    return label(text, font, Theme::secondaryTextColor(), parent);
}

QLabel *paragraph(const QString &text, const QFont &font, QWidget *parent)
{
    auto *result = label(text, font, {}, parent);
    result->setWordWrap(true);
    return result;
}

QLabel *link(const QString &text, const QUrl &url, const QFont &font, QWidget *parent)
{
    auto *result = new QLabel(parent);
    result->setTextFormat(Qt::RichText);
    result->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    result->setFont(font);
    result->setOpenExternalLinks(true);
    result->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    result->setCursor(Qt::PointingHandCursor);
    return result;
}

QIcon symbol(const QString &symbolName, const QString &freedesktopName)
{
    if (Icons::hasBundledDrawing(symbolName) || !Icons::freedesktopName(symbolName).isEmpty())
        return Icons::symbol(symbolName);
    return QIcon::fromTheme(freedesktopName);
}

} // namespace ScreenText
