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
    // The least time from the start of one direct poll to the start of the next, whatever build the bridge
    // says it is: a bridge that held the last poll this long paced the stream itself, and one that answers at
    // once is not asked in a tight loop.
    std::chrono::milliseconds pollInterval{1'000};
    // The most work of applying a reply's events between two returns to the event loop, so that the windows
    // keep painting while a large reply is applied.
    std::chrono::milliseconds applySlice{5};
    // Measures the waits between polls.
    QPointer<Clock> clock = &Clock::system();
};
