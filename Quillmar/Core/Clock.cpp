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
