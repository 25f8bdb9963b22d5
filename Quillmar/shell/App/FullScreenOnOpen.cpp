#include "App/FullScreenOnOpen.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

FullScreenOnOpen::FullScreenOnOpen(QWidget *window, bool enabled)
    : QObject(window), m_enabled(enabled), m_trackedWindow(window)
{
    window->installEventFilter(this);
    apply();
}

void FullScreenOnOpen::setEnabled(bool enabled)
{
    m_enabled = enabled;
    apply();
}

bool FullScreenOnOpen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_trackedWindow) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
            apply();
            break;
        case QEvent::Close:
            m_applied = false;
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FullScreenOnOpen::apply()
{
    auto *window = m_trackedWindow.data();
    if (!window)
        return;
    if (m_applied || !window->isVisible())
        return;
    m_applied = true;
    if (!m_enabled || window->isFullScreen())
        return;
    // One turn later, so that the window has finished appearing.
    QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
        if (window && window->isVisible() && !window->isFullScreen())
            window->showFullScreen();
    });
}
