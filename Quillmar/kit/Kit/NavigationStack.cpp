#include "Kit/NavigationStack.h"

#include "Kit/Icons.h"
#include "Kit/Theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

NavigationStack::NavigationStack(QWidget *root, const QString &rootTitle, QWidget *parent)
    : QWidget(parent), m_stack(new QStackedWidget(this)), m_back(new QAction(tr("Back"), this)),
      m_backButton(new QToolButton(this)), m_title(new QLabel(this)), m_bar(new QWidget(this))
{
    m_back->setIcon(Icons::symbol(QStringLiteral("chevron.left")));
    m_back->setShortcuts({QKeySequence::Back, QKeySequence(Qt::Key_Escape)});
    m_back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_back);
    connect(m_back, &QAction::triggered, this, &NavigationStack::pop);
    m_backButton->setDefaultAction(m_back);
    m_backButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_backButton->setAutoRaise(true);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::boldFont());
    m_title->setAlignment(Qt::AlignCenter);

    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(8, 6, 8, 6);
    bar->addWidget(m_backButton);
    bar->addWidget(m_title, 1);
    // Balances the back button so the title stays centred.
    bar->addSpacing(m_backButton->sizeHint().width());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(m_stack, 1);

    m_stack->addWidget(root);
    m_titles.append(rootTitle);
    refresh();
}

void NavigationStack::push(QWidget *screen, const QString &title)
{
    m_stack->addWidget(screen);
    m_titles.append(title);
    m_stack->setCurrentWidget(screen);
    refresh();
    Q_EMIT currentChanged(screen);
}

void NavigationStack::pop()
{
    if (depth() <= 1)
        return;
    auto *top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    m_titles.removeLast();
    top->deleteLater();
    m_stack->setCurrentIndex(m_stack->count() - 1);
    refresh();
    Q_EMIT currentChanged(current());
}

void NavigationStack::popToRoot()
{
    while (depth() > 1)
        pop();
}

int NavigationStack::depth() const
{
    return m_stack->count();
}

QWidget *NavigationStack::current() const
{
    return m_stack->currentWidget();
}

void NavigationStack::refresh()
{
    const bool nested = depth() > 1;
    m_back->setEnabled(nested);
    m_backButton->setVisible(nested);
    m_title->setText(m_titles.last());
    m_bar->setVisible(nested || !m_titles.last().isEmpty());
}
