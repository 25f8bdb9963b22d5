#pragma once

#include "Core/Async.h"

#include <QObject>

class QWidget;

// Runs a task each time a widget is shown and cancels it when the widget is hidden or goes. A showing
// while the last run still goes restarts it, unless `restart` is false.
class WhileShown : public QObject
{
public:
    WhileShown(QWidget *widget, TaskHandle::Body body, bool restart = true);
    ~WhileShown() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TaskHandle::Body m_body;
    bool m_restart;
    TaskHandle m_run;
};
