#include "Queue/ProjectQueueScheduler.h"

void ProjectQueueScheduler::cancelAll()
{
    for (const auto &task : std::as_const(m_running))
        task.cancel();
    m_running.clear();
}
