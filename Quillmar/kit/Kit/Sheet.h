#pragma once

#include <QDialog>

class QVBoxLayout;

// A modal panel over one window: it blocks that window (not the others) until it is closed.
class Sheet : public QDialog
{
    Q_OBJECT

public:
    explicit Sheet(QWidget *over, const QString &title = {});

    QVBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);
    // Shows the sheet over its window without blocking the caller.
    void present();

private:
    QVBoxLayout *m_layout;
};
