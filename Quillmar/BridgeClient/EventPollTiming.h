#pragma once

#include "Core/Clock.h"

#include <QPointer>
#include <chrono>

// The times of the handshake and the event poll, as a client is given them: tests shorten them or give a clock of their
// own, so that nothing waits on the wall clock.
struct EventPollTiming
{
    // Beyond the time the bridge may hold a poll, the time its whole reply may take to arrive, so that a
    // dripping body cannot hold the poll.
    std::chrono::milliseconds replyMargin{30'000};
    // The time the whole "/health" reply of a handshake may take, a few seconds beyond its 15-second
    // time-out, which only bounds the pauses between its bytes.
    std::chrono::milliseconds handshakeDeadline{20'000};
    // Between the polls of a bridge that cannot hold one open, so that it is not asked in a tight loop.
    std::chrono::milliseconds oldBridgeInterval{1'000};
    // Measures the waits between polls.
    QPointer<Clock> clock = &Clock::system();
};
