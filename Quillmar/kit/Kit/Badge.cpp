#include "Kit/Badge.h"

#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

Badge::Badge(QWidget *parent) : QWidget(parent), m_color(Theme::badgeColor())
{
    setFont(Theme::caption2Font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
}

void Badge::setCount(int count)
{
    m_count = count;
    setText(count > 0 ? QString::number(count) : QString());
}

void Badge::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    setVisible(!text.isEmpty());
    updateGeometry();
    update();
}

void Badge::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize Badge::sizeHint() const
{
    const auto metrics = fontMetrics();
    const int height = metrics.height() + 2;
    return {std::max(height, metrics.horizontalAdvance(m_text) + 10), height};
}

void Badge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(path, m_color);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
