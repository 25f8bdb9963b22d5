#pragma once

#include <QPointer>
#include <QWidget>

class ApprovalNotifications;
class QLabel;
class QProgressBar;
class QPushButton;

// Whether notices reach the user, the button that enables them or opens the desktop's notification
// settings, and a test notice. Every text and action comes from the notification controller.
class NotificationPreferencesView : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationPreferencesView(ApprovalNotifications &notifications, QWidget *parent = nullptr);

    QPushButton *accessButton() const { return m_accessButton; }
    QPushButton *testButton() const { return m_testButton; }
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *progress() const { return m_progress; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showState();

    ApprovalNotifications &m_notifications;
    QLabel *m_status;
    QWidget *m_controls;
    QPushButton *m_accessButton;
    QPushButton *m_testButton;
    QProgressBar *m_progress;
    QPointer<QWidget> m_watchedWindow;
    bool m_shownOnce = false;
};
