#pragma once

#include "Core/Async.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// A clock that moves only when the test moves it. Code under test sleeps through sleeper(); each sleep
// ends once advance() has carried the clock past its end (or when its token is cancelled), so that no
// test waits on wall-clock time.
class ManualClock : public QObject
{
    Q_OBJECT

public:
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

    std::chrono::milliseconds now() const { return m_now; }
    // Moves the clock and lets every sleep that has ended resume (from the event loop).
    void advance(std::chrono::milliseconds by);
    Sleeper sleeper();
    // Sleeps still waiting.
    int sleeping() const;

private:
    struct Sleep
    {
        std::chrono::milliseconds end;
        AsyncEvent done;
    };
    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Sleep>> m_sleeps;
};
