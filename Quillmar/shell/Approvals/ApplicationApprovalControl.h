#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ApplicationApprovalModel;
class QLabel;
class QPushButton;
class BridgeClient;

// The saved "jump-desktop" rule of one machine's bridge: its state, the button that changes it, what it
// covers, and why it cannot be changed now.
class ApplicationApprovalControl : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationApprovalControl(BridgeClient *remote, QWidget *parent = nullptr);

    ApplicationApprovalModel &model() const { return *m_model; }
    QPushButton *turnOnButton() const { return m_turnOn; }
    QPushButton *turnOffButton() const { return m_turnOff; }
    // The question asked before turning the rule on, while it is open.
    QMessageBox *confirmation() const { return m_confirmation; }

private:
    void refresh();
    void showConfirmation();

    ApplicationApprovalModel *m_model;
    QWidget *m_onMark;
    QPushButton *m_turnOff;
    QPushButton *m_turnOn;
    QLabel *m_note;
    QLabel *m_update;
    QWidget *m_progress;
    QLabel *m_error;
    QPointer<QMessageBox> m_confirmation;
};
