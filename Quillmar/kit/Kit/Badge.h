#pragma once

#include <QWidget>

// A small pill with a count or a short text; a count of 0 hides it.
class Badge : public QWidget
{
    Q_OBJECT

public:
    explicit Badge(QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
    QString m_text;
    QColor m_color;
};
