#include "Kit/Toggle.h"

#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int trackWidth = 38;
constexpr int trackHeight = 22;
constexpr int textGap = 12;
} // namespace

Toggle::Toggle(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

QSize Toggle::sizeHint() const
{
    const auto textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + textGap;
    return {textWidth + trackWidth + 4, std::max(trackHeight + 4, fontMetrics().height() + 4)};
}

QSize Toggle::minimumSizeHint() const
{
    return sizeHint();
}

QRect Toggle::trackRect() const
{
    return {width() - trackWidth - 2, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

bool Toggle::hitButton(const QPoint &position) const
{
    return rect().contains(position);
}

void Toggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto track = trackRect();
    if (!text().isEmpty()) {
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        const QRect textArea(0, 0, track.left() - textGap, height());
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
    }

    auto fill = isChecked() ? Theme::blueColor() : Theme::controlTrackColor();
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    QPainterPath path;
    path.addRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    painter.fillPath(path, fill);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::blueColor().lighter(140), 1.5));
        painter.drawPath(path);
    }

    const int knob = trackHeight - 4;
    const int x = isChecked() ? track.right() - knob - 1 : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? QColor(Qt::white) : Theme::disabledKnobColor());
    painter.drawEllipse(QRect(x, track.top() + 2, knob, knob));
}
