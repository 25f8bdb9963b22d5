#include "ManualClock.h"

#include <QCoreApplication>
#include <QPointer>

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_now += by;
    std::erase_if(m_sleeps, [this](const std::shared_ptr<Sleep> &sleep) {
        if (sleep->end > m_now)
            return false;
        sleep->done.fire();
        return true;
    });
    // The woken sleeps resume from the event loop.
    QCoreApplication::processEvents();
}

ManualClock::Sleeper ManualClock::sleeper()
{
    return [self = QPointer<ManualClock>(this)](std::chrono::milliseconds duration,
                                                CancellationToken token) -> QCoro::Task<void> {
        auto sleep = std::make_shared<Sleep>();
        sleep->end = requireAlive(self)->m_now + duration;
        self->m_sleeps.push_back(sleep);
        const auto cancelled = token.onCancel(self, [self, sleep] {
            if (self)
                std::erase(self->m_sleeps, sleep);
            sleep->done.fire();
        });
        co_await sleep->done;
        QObject::disconnect(cancelled);
        token.checkCancellation();
    };
}

int ManualClock::sleeping() const
{
    return int(m_sleeps.size());
}
