#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <algorithm>

// The looks the host views share until the application's theme provides them: a running state is
// green; stopped states, status lines and errors use the warning colour; explanations are captions in
// the secondary text colour.
namespace HostViewStyle {
inline QColor warningColour()
{
    return QColor::fromRgbF(0.91f, 0.72f, 0.32f);
}

inline QColor runningColour()
{
    return QColor::fromRgbF(0.20f, 0.78f, 0.35f);
}

inline void setTextColour(QWidget *widget, const QColor &colour)
{
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

inline void makeCaption(QWidget *widget)
{
    auto font = widget->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(1, int(font.pixelSize() * 0.85)));
    widget->setFont(font);
}

// Plain text only: whatever a bridge or a script printed is never read as markup.
inline QLabel *plainLabel(QWidget *parent, bool selectable = false)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

inline void makeSecondary(QLabel *label)
{
    makeCaption(label);
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}
} // namespace HostViewStyle
