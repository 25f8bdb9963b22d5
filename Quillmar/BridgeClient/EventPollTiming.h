#pragma once

#include "Core/Async.h"

#include <chrono>
#include <functional>

// The clock of the event poll, as a client is given it: tests shorten the times or replace the pause
// so that nothing waits on the wall clock.
struct EventPollTiming
{
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

    // Beyond the time the bridge may hold a poll, the time its whole reply may take to arrive, so that a
    // dripping body cannot hold the poll.
    std::chrono::milliseconds replyMargin{30'000};
    // Between the polls of a bridge that cannot hold one open, so that it is not asked in a tight loop.
    std::chrono::milliseconds oldBridgeInterval{1'000};
    // The wait between polls: a cancellable sleep.
    Pause pause = [](std::chrono::milliseconds duration, CancellationToken cancel) {
        return sleepFor(duration, std::move(cancel));
    };
};
