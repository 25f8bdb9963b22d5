#include "Kit/Placeholder.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

Placeholder::Placeholder(const QString &sentence, const QString &symbolName, QWidget *parent)
    : QWidget(parent), m_sentence(sentence)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    if (!symbolName.isEmpty()) {
        auto *icon = new QLabel(this);
        icon->setPixmap(Icons::bundled(symbolName, Theme::secondaryTextColor()).pixmap(40, 40));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
    }
    auto *text = Theme::paragraph(sentence, QApplication::font(), this);
    text->setAlignment(Qt::AlignCenter);
    Theme::setTextColor(text, Theme::secondaryTextColor());
    layout->addWidget(text);
    layout->addStretch(1);
}
