#pragma once

#include "Core/Async.h"

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>

class QTimer;

// The time that a rule depends on (a countdown, a debounce), read through one object so that a test can
// set it. The system clock is the wall clock; a test's clock says `moved` whenever the test moves it.
class Clock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The wall clock of the process.
    static Clock &system();

    // Now, in UTC.
    virtual QDateTime now() const;

    // Time on a monotonic clock since an arbitrary start, for intervals that a change of the wall clock
    // must not stretch or cut short.
    virtual std::chrono::milliseconds elapsed() const;

    // Waits `duration` on this clock; throws CancellationError when the token is cancelled first.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken token = {});

    // A timer, owned by `context` and not yet started, that calls `tick` every `interval` of wall time and,
    // while it runs, whenever this clock is moved.
    QTimer *ticker(std::chrono::milliseconds interval, QObject *context, std::function<void()> tick);

Q_SIGNALS:
    // The clock was set to another time.
    void moved();
};
