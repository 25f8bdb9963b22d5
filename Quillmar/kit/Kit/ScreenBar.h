#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

// The bar at the top of a sheet or a single window: the title in the middle, its buttons at the
// trailing edge (the confirmation button last).
class ScreenBar : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenBar(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    void addTrailing(QWidget *widget);
    // A "Done" button that closes the window the bar is in: a sheet closes alone, its window stays.
    QPushButton *addDoneButton();

private:
    QLabel *m_title;
    QHBoxLayout *m_trailing;
};
