#pragma once

#include <QFrame>

class QVBoxLayout;

// A rounded panel in the card colour that groups related content.
class Card : public QFrame
{
    Q_OBJECT

public:
    explicit Card(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);
    void setCornerRadius(int radius);
    void setFillColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    int m_radius = 10;
    QColor m_fill;
};
