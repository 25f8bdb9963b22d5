#pragma once

#include "Kit/Sheet.h"

#include <QPointer>

class BrowserLoginModel;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

// The sheet that sends one website login to the host, after confirmation; the fields are its only store.
class BrowserLoginView : public Sheet
{
    Q_OBJECT

public:
    BrowserLoginView(BrowserLoginModel *model, QWidget *over);
    ~BrowserLoginView() override;

    BrowserLoginModel *model() const { return m_model; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *fillButton() const { return m_fill; }
    QPushButton *closeButton() const { return m_close; }
    // The confirmation while it is shown.
    QMessageBox *confirmation() const;

protected:
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateState();
    void confirm();

    BrowserLoginModel *m_model;
    QLineEdit *m_username;
    QLineEdit *m_password;
    QPushButton *m_fill;
    QPushButton *m_close;
    QLabel *m_error;
    QPointer<QMessageBox> m_confirmation;
};
