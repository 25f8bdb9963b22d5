#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class ChatApprovalModel;
class QLabel;
class QProgressBar;
class QPushButton;
class BridgeClient;

// The chat's switch for approving its commands and file changes without asking.
class ChatApprovalControl : public QWidget
{
    Q_OBJECT

public:
    ChatApprovalControl(BridgeClient &client, const QString &thread, QWidget *parent = nullptr);

    ChatApprovalModel &model() const { return *m_model; }
    // The question asked before turning it on, while it is open.
    QMessageBox *confirmation() const { return m_confirmation; }

private:
    void refresh();
    void showConfirmation();

    ChatApprovalModel *m_model;
    QWidget *m_onMark;
    QPushButton *m_turnOff;
    QPushButton *m_approve;
    QProgressBar *m_progress;
    QLabel *m_error;
    QPointer<QMessageBox> m_confirmation;
};
