#include "App/PendingBanner.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
QLabel *amberLabel(const QString &text, QWidget *parent)
{
    auto *label = Theme::label(text, Theme::captionFont(), Theme::amberColor(), parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPixmap symbolPixmap(const QString &symbol)
{
    return Icons::bundled(symbol, Theme::amberColor()).pixmap(16, 16);
}
} // namespace

PendingBanner::PendingBanner(QWidget *parent)
    : QAbstractButton(parent), m_icon(amberLabel({}, this)), m_text(amberLabel({}, this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *chevron = amberLabel({}, this);
    chevron->setPixmap(symbolPixmap(QStringLiteral("chevron.right")));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(m_icon);
    row->addWidget(m_text);
    row->addStretch(1);
    row->addWidget(amberLabel(QStringLiteral("Review"), this));
    row->addWidget(chevron);
}

void PendingBanner::present(const QString &symbol, const QString &text, const QString &accessibleName)
{
    if (symbol != m_symbol) {
        m_symbol = symbol;
        m_icon->setPixmap(symbolPixmap(symbol));
    }
    m_text->setText(text);
    setAccessibleName(accessibleName);
    QAbstractButton::show();
}

QString PendingBanner::message() const
{
    return m_text->text();
}

QSize PendingBanner::sizeHint() const
{
    return layout()->sizeHint();
}

void PendingBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), isDown() ? Theme::cardColor().lighter(130) : Theme::cardColor());
    if (hasFocus()) {
        painter.setPen(Theme::blueColor());
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
