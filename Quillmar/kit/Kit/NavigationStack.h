#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QStackedWidget;
class QToolButton;

// Screens pushed on top of a root screen, with a bar that shows the current title and a back
// action to the previous screen. Popped screens are deleted.
class NavigationStack : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationStack(QWidget *root, const QString &rootTitle = {}, QWidget *parent = nullptr);

    void push(QWidget *screen, const QString &title);
    void pop();
    void popToRoot();
    int depth() const;
    QWidget *current() const;
    QAction *backAction() const { return m_back; }

Q_SIGNALS:
    void currentChanged(QWidget *screen);

private:
    void refresh();

    QStackedWidget *m_stack;
    QStringList m_titles;
    QAction *m_back;
    QToolButton *m_backButton;
    QLabel *m_title;
    QWidget *m_bar;
};
