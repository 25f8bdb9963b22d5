#include "BridgeClient/BridgeConnectionDriver.h"

#include <cmath>

double reconnectDelay(int attempt)
{
    const int exponent = std::clamp(attempt, 1, 5);
    return std::min(std::pow(2.0, exponent), 30.0);
}

BridgeConnectionDriver::BridgeConnectionDriver(Handshake handshake, Poll poll, Changed changed, Delay delay,
                                               QObject *parent)
    : QObject(parent), m_handshake(std::move(handshake)), m_poll(std::move(poll)), m_changed(std::move(changed)),
      m_delay(std::move(delay))
{}

BridgeConnectionDriver::~BridgeConnectionDriver()
{
    if (m_attempt)
        m_attempt->token.cancel();
    m_loop.cancel();
}

void BridgeConnectionDriver::report(const State &state)
{
    if (m_changed)
        m_changed(state);
}

QCoro::Task<void> BridgeConnectionDriver::start()
{
    QPointer<BridgeConnectionDriver> self(this);
    m_wanted = true;
    if (m_healthy && m_loop.isValid())
        co_return;
    const auto generation = m_generation;
    std::exception_ptr failure;
    try {
        co_await connect(generation, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->isCurrent(generation)) {
        // A loop sleeping out its back-off would leave this connection unpolled until it woke.
        if (!failure && self->m_loop.isValid()) {
            self->m_loop.cancel();
            self->m_loop = {};
        }
        self->startLoop(generation);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> BridgeConnectionDriver::connect(QUuid generation, bool announce, CancellationToken waiter)
{
    QPointer<BridgeConnectionDriver> self(this);
    if (m_attempt) {
        // Joined: whoever created the attempt reports its outcome.
        const auto joined = m_attempt;
        co_await joined->done;
        if (joined->error)
            std::rethrow_exception(joined->error);
        co_return;
    }

    m_attemptID = QUuid::createUuid();
    const auto attemptID = m_attemptID;
    if (announce)
        report(State::connecting());
    const auto attempt = std::make_shared<Attempt>();
    m_attempt = attempt;
    runAttempt(self, generation, attempt);
    co_await attempt->done;

    auto failure = attempt->error;
    auto *driver = self.data();
    if (!driver)
        throw CancellationError();
    if (!failure) {
        if (driver->isCurrent(generation)) {
            driver->m_healthy = true;
            driver->report(State::connected());
            if (driver->m_attemptID == attemptID)
                driver->m_attempt.reset();
            co_return;
        }
        failure = std::make_exception_ptr(CancellationError());
    }
    if (driver->isCurrent(generation) && !waiter.isCancelled()) {
        driver->m_healthy = false;
        driver->report(State::reconnecting(describeError(failure)));
    }
    if (driver->m_attemptID == attemptID)
        driver->m_attempt.reset();
    std::rethrow_exception(failure);
}

QCoro::Task<void> BridgeConnectionDriver::runAttempt(QPointer<BridgeConnectionDriver> self, QUuid generation,
                                                     std::shared_ptr<Attempt> attempt)
{
    try {
        // A copy, so that the operation outlives a driver released while it runs.
        const auto handshake = requireAlive(self)->m_handshake;
        co_await handshake(attempt->token);
        attempt->token.checkCancellation();
        if (!requireAlive(self)->isCurrent(generation))
            throw CancellationError();
    } catch (...) {
        attempt->error = std::current_exception();
    }
    attempt->done.fire();
}

void BridgeConnectionDriver::stop(bool wanted)
{
    m_wanted = wanted;
    m_generation = QUuid::createUuid();
    m_attemptID = QUuid::createUuid();
    if (m_attempt) {
        m_attempt->token.cancel();
        m_attempt.reset();
    }
    if (m_loop.isValid()) {
        m_loop.cancel();
        m_loop = {};
    }
    m_healthy = false;
}

void BridgeConnectionDriver::startLoop(QUuid generation)
{
    if (m_loop.isValid())
        return;
    QPointer<BridgeConnectionDriver> self(this);
    m_loop =
        TaskHandle::start([self, generation](CancellationToken token) { return runLoop(self, generation, token); });
}

QCoro::Task<void> BridgeConnectionDriver::runLoop(QPointer<BridgeConnectionDriver> self, QUuid generation,
                                                  CancellationToken token)
{
    bool resync = true;
    int failures = 0;
    int attemptNumber = 0;
    const auto ended = [&] { return token.isCancelled() || !self || !self->isCurrent(generation); };

    while (true) {
        if (ended())
            co_return;

        if (!self->m_healthy) {
            ++attemptNumber;
            const double seconds = std::max(0.0, self->m_delay(attemptNumber));
            // The sleep ends early only through cancellation, which ends the loop.
            co_await sleepFor(std::chrono::milliseconds(qint64(seconds * 1000)), token);
            try {
                token.checkCancellation();
                co_await requireAlive(self)->connect(generation, true, token);
            } catch (...) {
                if (token.isCancelled())
                    co_return;
                continue; // the attempt reported itself when it was current
            }
        }

        std::exception_ptr failure;
        try {
            const auto poll = requireAlive(self)->m_poll;
            co_await poll(resync, token);
            token.checkCancellation();
        } catch (...) {
            failure = std::current_exception();
        }
        if (ended())
            co_return;

        if (!failure) {
            self->m_healthy = true;
            self->report(State::connected());
            failures = 0;
            attemptNumber = 0;
            resync = false;
            continue;
        }

        ++failures;
        self->m_healthy = false;
        resync = true;
        if (failures == 1) {
            // The first failure since a good poll is retried at once and silently.
            try {
                co_await requireAlive(self)->connect(generation, false, token);
                attemptNumber = 0;
            } catch (...) {
                if (token.isCancelled())
                    co_return;
            }
            continue;
        }
        self->report(State::reconnecting(describeError(failure)));
    }
}
