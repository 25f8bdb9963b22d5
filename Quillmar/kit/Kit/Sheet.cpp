#include "Kit/Sheet.h"

#include "Kit/Theme.h"

#include <QVBoxLayout>

Sheet::Sheet(QWidget *over, const QString &title)
    : QDialog(over ? over->window() : nullptr), m_layout(new QVBoxLayout(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    Theme::preferDark(this);
    Theme::useWindowBackground(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(16);
}

void Sheet::addWidget(QWidget *widget)
{
    m_layout->addWidget(widget);
}

void Sheet::present()
{
    // Wrapped text needs the final width before the height is known.
    adjustSize();
    open();
    raise();
    activateWindow();
}
