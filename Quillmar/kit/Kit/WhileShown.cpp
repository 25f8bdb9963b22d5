#include "Kit/WhileShown.h"

#include <QEvent>
#include <QWidget>

WhileShown::WhileShown(QWidget *widget, TaskHandle::Body body, bool restart)
    : QObject(widget), m_body(std::move(body)), m_restart(restart)
{
    widget->installEventFilter(this);
}

WhileShown::~WhileShown()
{
    m_run.cancel();
}

bool WhileShown::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (m_restart || m_run.isFinished()) {
            m_run.cancel();
            m_run = TaskHandle::start(m_body);
        }
    } else if (event->type() == QEvent::Hide) {
        m_run.cancel();
    }
    return QObject::eventFilter(watched, event);
}
