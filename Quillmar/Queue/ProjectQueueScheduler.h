#pragma once

#include "Core/Async.h"

#include <QHash>
#include <QString>

// The running per-project tasks of a bridge's request queue, at most `limit` at a time.
class ProjectQueueScheduler
{
public:
    explicit ProjectQueueScheduler(int limit = 4) : m_limit(limit) {}

    int limit() const { return m_limit; }
    const QHash<QString, TaskHandle> &running() const { return m_running; }

    // Cancels every running task and empties the table.
    void cancelAll();

private:
    int m_limit;
    QHash<QString, TaskHandle> m_running;
};
