#include "Notifications/NotificationPreferencesView.h"

#include "Core/Async.h"
#include "Kit/Theme.h"
#include "Notifications/ApprovalNotifications.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

NotificationPreferencesView::NotificationPreferencesView(ApprovalNotifications &notifications, QWidget *parent)
    : QWidget(parent), m_notifications(notifications)
{
    setObjectName(QStringLiteral("NotificationPreferencesView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(Theme::caption(
        QStringLiteral("Expand an approval notification for Approve once / Don\u2019t allow. Single questions offer "
                       "Reply and up to two options. Complex requests open the review screen."),
        this));
    m_status = Theme::caption(QString(), this);
    m_status->setObjectName(QStringLiteral("notificationStatus"));
    column->addWidget(m_status);

    m_controls = new QWidget(this);
    auto *controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_accessButton = new QPushButton(m_controls);
    m_testButton = new QPushButton(QStringLiteral("Send test notification"), m_controls);
    m_progress = new QProgressBar(m_controls);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumSize(80, 8);
    for (auto *widget : {static_cast<QWidget *>(m_accessButton), static_cast<QWidget *>(m_testButton),
                         static_cast<QWidget *>(m_progress)})
        controls->addWidget(widget, 0, Qt::AlignLeft);
    column->addWidget(m_controls);

    connect(m_accessButton, &QPushButton::clicked, this, [this] { detach(m_notifications.requestPermission()); });
    connect(m_testButton, &QPushButton::clicked, this, [this] { detach(m_notifications.sendTestNotification()); });
    for (auto signal : {&ApprovalNotifications::accessStatusChanged, &ApprovalNotifications::allowedChanged,
                        &ApprovalNotifications::permissionMessageChanged, &ApprovalNotifications::workingChanged})
        connect(&m_notifications, signal, this, &NotificationPreferencesView::showState);
    showState();
}

void NotificationPreferencesView::showState()
{
    const auto &message = m_notifications.permissionMessage();
    m_status->setText(message.isEmpty() ? QStringLiteral("Checking notification access\u2026") : message);
    m_accessButton->setText(m_notifications.accessStatus() == NotificationAccessStatus::NotRequested
                                ? QStringLiteral("Enable notifications")
                                : QStringLiteral("Open notification settings"));
    m_testButton->setVisible(m_notifications.allowed());
    m_progress->setVisible(m_notifications.working());
    m_controls->setEnabled(!m_notifications.working());
}

void NotificationPreferencesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's later activations read the access again: the user may have changed it meanwhile.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    if (std::exchange(m_shownOnce, true))
        return;
    m_notifications.start();
    detach(m_notifications.refreshAccessStatus());
}

bool NotificationPreferencesView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate && m_shownOnce)
        detach(m_notifications.refreshAccessStatus());
    return QWidget::eventFilter(watched, event);
}
