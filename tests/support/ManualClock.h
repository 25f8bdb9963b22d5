#pragma once

#include "Core/Clock.h"

#include <QList>
#include <QTimeZone>
#include <memory>
#include <vector>

// A clock that stands still until the test moves it. Its sleeps end once advance() has carried it past
// their end (or when their token is cancelled), so that no test waits on wall-clock time.
class ManualClock : public Clock
{
    Q_OBJECT

public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(9, 0), QTimeZone::utc()));

    QDateTime now() const override { return m_now; }
    // Moves with now(), from zero at the start.
    std::chrono::milliseconds elapsed() const override { return m_elapsed; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token = {}) override;

    // Moves the clock; every sleep that has ended resumes (from the event loop, which runs once here).
    void advance(std::chrono::milliseconds by);
    // Sleeps still waiting.
    int sleeping() const { return int(m_sleeps.size()); }
    // The length of every sleep asked for, in order.
    const QList<std::chrono::milliseconds> &asked() const { return m_asked; }

private:
    struct Sleep
    {
        QDateTime end;
        AsyncEvent done;
    };
    QDateTime m_now;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::shared_ptr<Sleep>> m_sleeps;
    QList<std::chrono::milliseconds> m_asked;
};
