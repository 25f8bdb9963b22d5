#include "Kit/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QUrl>
#include <QWidget>
#include <algorithm>

namespace {
QPalette darkPalette()
{
    const auto background = Theme::windowBackgroundColor();
    const auto card = Theme::cardColor();
    const auto text = Theme::textColor();

    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, card);
    palette.setColor(QPalette::AlternateBase, card.lighter(120));
    palette.setColor(QPalette::ToolTipBase, card);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, Theme::secondaryTextColor());
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, card.lighter(140));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Theme::amberColor());
    palette.setColor(QPalette::Highlight, Theme::blueColor());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Theme::blueColor().lighter(125));
    palette.setColor(QPalette::LinkVisited, Theme::blueColor().lighter(110));
    palette.setColor(QPalette::Light, card.lighter(180));
    palette.setColor(QPalette::Midlight, card.lighter(150));
    palette.setColor(QPalette::Mid, card.lighter(130));
    palette.setColor(QPalette::Dark, background.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, Theme::disabledTextColor());
    palette.setColor(QPalette::Disabled, QPalette::Highlight, card.lighter(160));
    return palette;
}

QFont scaled(double factor, bool bold = false)
{
    auto font = QApplication::font();
    // A font may be sized in pixels, and then its point size reads as -1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    font.setBold(bold);
    return font;
}
} // namespace

namespace Theme {
QColor textColor()
{
    return QColor(232, 236, 243);
}
QColor secondaryTextColor()
{
    return QColor(150, 158, 174);
}
QColor disabledTextColor()
{
    return QColor(110, 118, 132);
}
QColor separatorColor()
{
    return QColor(255, 255, 255, 28);
}
QColor cardBorderColor()
{
    return QColor(255, 255, 255, 18);
}
QColor successColor()
{
    return QColor(52, 199, 89);
}
QColor warningColor()
{
    return amberColor();
}
QColor errorColor()
{
    return QColor(255, 105, 97);
}
QColor badgeColor()
{
    return QColor(255, 69, 58);
}
QColor controlTrackColor()
{
    return QColor(255, 255, 255, 46);
}
QColor disabledKnobColor()
{
    return QColor(200, 200, 200);
}
void apply(QApplication &application)
{
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    application.setPalette(darkPalette());
    // Tabs read as a strip of labels; the chosen one is underlined in the tint.
    application.setStyleSheet(QStringLiteral("QTabBar::tab { background: transparent; border: none;"
                                             " border-bottom: 2px solid transparent; padding: 7px 12px;"
                                             " color: %1; }"
                                             "QTabBar::tab:hover { color: %2; }"
                                             "QTabBar::tab:selected { color: %2; border-bottom-color: %3; }")
                                  .arg(secondaryTextColor().name(), textColor().name(), Theme::blueColor().name()));
}

void preferDark(QWidget *window)
{
    window->setPalette(darkPalette());
}

void useWindowBackground(QWidget *widget)
{
    auto palette = widget->palette();
    palette.setColor(QPalette::Window, Theme::windowBackgroundColor());
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFont captionFont()
{
    return scaled(0.85);
}
QFont caption2Font()
{
    return scaled(0.78);
}
QFont calloutFont()
{
    return scaled(0.96);
}
QFont subheadlineFont()
{
    return scaled(0.93);
}
QFont boldFont()
{
    return scaled(1.0, true);
}
QFont headlineFont()
{
    return boldFont();
}
QFont title2Font()
{
    return scaled(1.3);
}
QFont titleFont()
{
    return scaled(1.6);
}
QFont largeTitleFont()
{
    return scaled(1.6, true);
}

QFont monospacedCaptionFont()
{
    auto font = captionFont();
    font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont codeFont()
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(40);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    return font;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(font);
    if (color.isValid())
        setTextColor(result, color);
    return result;
}

QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    return label(text, font, secondaryTextColor(), parent);
}

QLabel *paragraph(const QString &text, const QFont &font, QWidget *parent)
{
    auto *result = label(text, font, {}, parent);
    result->setWordWrap(true);
    return result;
}

QLabel *plainLabel(const QFont &font, const QString &objectName, QWidget *parent)
{
    auto *result = paragraph({}, font, parent);
    result->setObjectName(objectName);
    return result;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *result = secondaryLabel(text, captionFont(), parent);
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
} // namespace Theme

QColor Theme::themeColor(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor Theme::windowBackgroundColor()
{
    static const auto color = themeColor(0.025, 0.035, 0.065);
    return color;
}

QColor Theme::cardColor()
{
    static const auto color = themeColor(0.055, 0.075, 0.115);
    return color;
}

QColor Theme::blueColor()
{
    static const auto color = themeColor(0.15, 0.48, 1.0);
    return color;
}

QColor Theme::amberColor()
{
    static const auto color = themeColor(0.91, 0.72, 0.32);
    return color;
}

QString Theme::wordmarkLeading()
{
    return QStringLiteral("Quill");
}

QString Theme::wordmarkTrailing()
{
    return QStringLiteral("mar");
}
