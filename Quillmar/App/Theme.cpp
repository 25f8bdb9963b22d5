#include "App/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace {
QPalette darkPalette()
{
    const auto background = Theme::windowBackgroundColor();
    const auto card = Theme::cardColor();
    const auto text = QColor(232, 236, 243);
    const auto disabledText = QColor(110, 118, 132);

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
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, card.lighter(160));
    return palette;
}

QFont scaled(double factor, bool bold = false)
{
    auto font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}
} // namespace

namespace Theme {
QColor secondaryTextColor()
{
    return QColor(150, 158, 174);
}
QColor separatorColor()
{
    return QColor(255, 255, 255, 28);
}
QColor successColor()
{
    return QColor(52, 199, 89);
}
QColor errorColor()
{
    return QColor(255, 105, 97);
}

void apply(QApplication &application)
{
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    application.setPalette(darkPalette());
    // Tabs read as a strip of labels; the chosen one is underlined in the tint.
    application.setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; border: none;"
                       " border-bottom: 2px solid transparent; padding: 7px 12px;"
                       " color: %1; }"
                       "QTabBar::tab:hover { color: %2; }"
                       "QTabBar::tab:selected { color: %2; border-bottom-color: %3; }")
            .arg(secondaryTextColor().name(), QColor(232, 236, 243).name(), Theme::blueColor().name()));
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
QFont titleFont()
{
    return scaled(1.6);
}
QFont title2Font()
{
    return scaled(1.3);
}
QFont boldFont()
{
    return scaled(1.0, true);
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
