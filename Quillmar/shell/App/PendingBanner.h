#pragma once

#include <QAbstractButton>

class QLabel;

// The bottom banner of a main window while requests wait for an answer: an icon, how many requests
// need a response, and "Review". The whole banner is the button.
class PendingBanner : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PendingBanner(QWidget *parent = nullptr);

    void present(const QString &symbol, const QString &text, const QString &accessibleName);
    QString message() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon;
    QLabel *m_text;
    QString m_symbol;
};
