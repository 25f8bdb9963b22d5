#include "Kit/Card.h"

#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

Card::Card(QWidget *parent) : QFrame(parent), m_layout(new QVBoxLayout(this)), m_fill(Theme::cardColor())
{
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(8);
}

void Card::addWidget(QWidget *widget)
{
    m_layout->addWidget(widget);
}

void Card::setCornerRadius(int radius)
{
    m_radius = radius;
    update();
}

void Card::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    painter.fillPath(path, m_fill);
    painter.setPen(Theme::cardBorderColor());
    painter.drawPath(path);
}
