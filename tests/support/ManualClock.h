#pragma once

#include "Core/Clock.h"

#include <QTimeZone>

// A clock that stands still until the test moves it.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(9, 0), QTimeZone::utc())) : m_now(start)
    {}

    QDateTime now() const override { return m_now; }

    void advance(std::chrono::milliseconds by)
    {
        m_now = m_now.addMSecs(by.count());
        Q_EMIT moved();
    }

private:
    QDateTime m_now;
};
