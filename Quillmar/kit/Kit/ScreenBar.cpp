#include "Kit/ScreenBar.h"

#include "Kit/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ScreenBar::ScreenBar(const QString &title, QWidget *parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_trailing(new QHBoxLayout)
{
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::boldFont());
    m_title->setAlignment(Qt::AlignCenter);
    m_trailing->setSpacing(8);

    // The title and the buttons share one cell, so the title stays centred in the whole bar.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->addWidget(m_title, 0, 0);
    layout->addLayout(m_trailing, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
}

QString ScreenBar::title() const
{
    return m_title->text();
}

void ScreenBar::addTrailing(QWidget *widget)
{
    widget->setParent(this);
    m_trailing->addWidget(widget);
}

QPushButton *ScreenBar::addDoneButton()
{
    auto *done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] { window()->close(); });
    addTrailing(done);
    return done;
}
