#include "Core/Clock.h"

#include <QTimer>

Clock &Clock::system()
{
    static Clock clock;
    return clock;
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds Clock::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    return sleepFor(duration, std::move(token));
}

QTimer *Clock::ticker(std::chrono::milliseconds interval, QObject *context, std::function<void()> tick)
{
    auto *timer = new QTimer(context);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, context, tick);
    QObject::connect(this, &Clock::moved, timer, [timer, tick] {
        if (timer->isActive())
            tick();
    });
    return timer;
}
