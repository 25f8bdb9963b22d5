#include "Core/Async.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

AsyncEvent::AsyncEvent() : m_state(std::make_shared<State>()) {}

void AsyncEvent::fire() const
{
    if (m_state->fired)
        return;
    m_state->fired = true;
    auto waiters = std::move(m_state->waiters);
    m_state->waiters.clear();
    if (waiters.empty())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiters = std::move(waiters)] {
            for (auto waiter : waiters)
                waiter.resume();
        },
        Qt::QueuedConnection);
}

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationToken::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    Q_EMIT m_state->cancelledSignal();
}

void CancellationToken::checkCancellation() const
{
    if (m_state->cancelled)
        throw CancellationError();
}

QMetaObject::Connection CancellationToken::onCancel(QObject *context, std::function<void()> action) const
{
    if (m_state->cancelled) {
        QTimer::singleShot(0, context, std::move(action));
        return {};
    }
    return QObject::connect(m_state.get(), &detail::CancellationState::cancelledSignal, context, std::move(action),
                            Qt::QueuedConnection);
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    token.checkCancellation();
    AsyncEvent woken;
    // Owned by the frame but deleted from the event loop: it may be mid-emission when we resume.
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [woken] { woken.fire(); });
    token.onCancel(timer, [woken] { woken.fire(); });
    timer->start(std::max(duration, std::chrono::milliseconds(0)));
    co_await woken;
    timer->stop();
    timer->deleteLater();
    token.checkCancellation();
}

namespace {
QCoro::Task<void> runDetached(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        qWarning().noquote() << "A background task failed:" << describeError(error);
    }
}
} // namespace

void detach(QCoro::Task<void> &&task)
{
    runDetached(std::move(task));
}

TaskHandle TaskHandle::start(Body body)
{
    TaskHandle handle;
    handle.m_state = std::make_shared<State>();
    run(handle.m_state, std::move(body));
    return handle;
}

QCoro::Task<void> TaskHandle::run(std::shared_ptr<State> state, Body body)
{
    try {
        co_await body(state->token);
    } catch (const CancellationError &) {
    } catch (const std::exception &error) {
        qWarning().noquote() << "A background task failed:" << describeError(error);
    }
    state->done.fire();
}

void TaskHandle::cancel() const
{
    if (m_state)
        m_state->token.cancel();
}

QCoro::Task<void> TaskHandle::finished() const
{
    if (!m_state)
        co_return;
    auto state = m_state;
    co_await state->done;
}
