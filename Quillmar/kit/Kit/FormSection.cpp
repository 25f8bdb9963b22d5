#include "Kit/FormSection.h"

#include "Kit/Card.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

FormSection::FormSection(const QString &title, QWidget *parent)
    : QWidget(parent), m_title(Theme::caption({}, this)), m_card(new Card(this)), m_footer(Theme::caption({}, this))
{
    m_footer->hide();
    auto font = m_title->font();
    font.setBold(true);
    m_title->setFont(font);
    m_card->contentLayout()->setSpacing(0);
    m_card->contentLayout()->setContentsMargins(12, 4, 12, 4);
    m_card->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_title);
    layout->addWidget(m_card);
    layout->addWidget(m_footer);
    setTitle(title);
}

QString FormSection::title() const
{
    return m_title->text();
}

void FormSection::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
}

QString FormSection::footer() const
{
    return m_footer->text();
}

void FormSection::setFooter(const QString &footer)
{
    m_footer->setText(footer);
    m_footer->setVisible(!footer.isEmpty());
}

void FormSection::addRow(QWidget *row)
{
    auto *line = new QFrame(m_card);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    auto palette = line->palette();
    palette.setColor(QPalette::Window, Theme::separatorColor());
    line->setPalette(palette);
    m_card->contentLayout()->addWidget(line);

    auto *holder = new QWidget(m_card);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(row);
    m_card->contentLayout()->addWidget(holder);
    m_card->show();
    row->installEventFilter(this);
    m_rows.append({line, holder, row});
    updateRows();
}

bool FormSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        updateRows();
    return QWidget::eventFilter(watched, event);
}

void FormSection::updateRows()
{
    bool above = false;
    for (const auto &row : std::as_const(m_rows)) {
        const bool shown = !row.row->isHidden();
        row.holder->setVisible(shown);
        row.line->setVisible(shown && above);
        above = above || shown;
    }
}

void FormSection::addRow(const QString &label, QWidget *field)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(field);
    addRow(row);
}

Form::Form(QWidget *parent) : QWidget(parent)
{
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(18);
    m_column->addStretch(1);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

FormSection *Form::addSection(const QString &title)
{
    auto *section = new FormSection(title);
    addSection(section);
    return section;
}

void Form::addSection(FormSection *section)
{
    addWidget(section);
}

void Form::addWidget(QWidget *widget)
{
    // Keep the stretch last so the sections sit at the top.
    m_column->insertWidget(m_column->count() - 1, widget);
}

FormScreen buildFormScreen(QWidget *screen)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(12, 0, 12, 0);
    auto *bar = new QHBoxLayout;
    layout->addLayout(bar);
    // The form scrolls by itself.
    auto *form = new Form(screen);
    layout->addWidget(form);
    return {bar, form};
}

QToolButton *makeRefreshButton(QWidget *parent, const QString &text, bool iconOnly)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("refreshButton"));
    button->setIcon(Icons::symbol(QStringLiteral("arrow.clockwise")));
    button->setAccessibleName(text);
    if (iconOnly) {
        button->setToolTip(text);
    } else {
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return button;
}
