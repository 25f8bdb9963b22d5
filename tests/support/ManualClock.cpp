#include "ManualClock.h"

#include <QCoreApplication>
#include <QPointer>

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_now = m_now.addMSecs(by.count());
    m_elapsed += by;
    std::erase_if(m_sleeps, [this](const std::shared_ptr<Sleep> &sleep) {
        if (sleep->end > m_now)
            return false;
        sleep->done.fire();
        return true;
    });
    Q_EMIT moved();
    QCoreApplication::processEvents();
}

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.checkCancellation();
    m_asked.append(duration);
    auto sleep = std::make_shared<Sleep>();
    sleep->end = m_now.addMSecs(duration.count());
    m_sleeps.push_back(sleep);
    QPointer<ManualClock> self(this);
    const auto cancelled = token.onCancel(this, [self, sleep] {
        if (self)
            std::erase(self->m_sleeps, sleep);
        sleep->done.fire();
    });
    co_await sleep->done;
    QObject::disconnect(cancelled);
    token.checkCancellation();
}
