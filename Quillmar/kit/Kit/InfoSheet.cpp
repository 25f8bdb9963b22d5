#include "Kit/InfoSheet.h"

#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

InfoSheet::InfoSheet(const QString &title, QSize minimumSize, QSize idealSize, QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_bar(new ScreenBar(title, this)), m_idealSize(idealSize)
{
    if (minimumSize.isValid())
        setMinimumSize(minimumSize);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_bar);
}

QSize InfoSheet::sizeHint() const
{
    return m_idealSize.isValid() ? m_idealSize.expandedTo(minimumSize()) : QWidget::sizeHint();
}

void InfoSheet::setColumn(const Column &column)
{
    Q_ASSERT(!m_column);
    auto *content = new QWidget;
    Theme::useWindowBackground(content);
    m_column = new QWidget(content);
    m_column->setMaximumWidth(column.maximumWidth);
    m_parts = new QVBoxLayout(m_column);
    m_parts->setContentsMargins(column.inset, column.inset, column.inset, column.inset);
    m_parts->setSpacing(column.spacing);
    m_parts->addStretch(1);

    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    if (column.centred) {
        row->addStretch(1);
        row->addWidget(m_column, 100);
        row->addStretch(1);
    } else {
        row->addWidget(m_column, 1);
        row->addStretch(0);
    }

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    Theme::useWindowBackground(scroll->viewport());
    m_layout->addWidget(scroll, 1);
}

void InfoSheet::addPart(QWidget *part)
{
    Q_ASSERT(m_parts);
    // The closing stretch stays last, so the parts sit at the top.
    m_parts->insertWidget(m_parts->count() - 1, part);
}

void InfoSheet::addPart(QLayout *part)
{
    Q_ASSERT(m_parts);
    m_parts->insertLayout(m_parts->count() - 1, part);
}

void InfoSheet::setContent(QWidget *content)
{
    m_layout->addWidget(content, 1);
}
