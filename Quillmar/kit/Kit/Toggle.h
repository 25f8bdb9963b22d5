#pragma once

#include <QAbstractButton>

// A switch: a label on the leading edge and a sliding knob on the trailing edge, blue when on.
class Toggle : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Toggle(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;

private:
    QRect trackRect() const;
};
