#pragma once

// The real codex agent that scripts/setup installs, behind the stand-in bridge, in front of the local
// model server; for the tests that run real turns.

#include "StandInBridge.h"

#include <QString>
#include <memory>
#include <source_location>

class Remote;

struct RealAgent
{
    // Starts the model server and `bridge` with codex in front of it. False when it cannot, after skipping
    // the current test with the reason codex is missing (tests/support/real_agent_count.py reports it) or
    // failing it with the bridge's output.
    static bool startBridge(StandInBridge &bridge, std::source_location where = std::source_location::current());

    // startBridge for this fixture's bridge.
    bool start(std::source_location where = std::source_location::current()) { return startBridge(bridge, where); }
    // A client of `profile` paired with the bridge and connected within `bound`; null, after failing the
    // current test, when it did not connect.
    std::unique_ptr<Remote> connectedClient(const QString &profile, int bound,
                                            std::source_location where = std::source_location::current());

    StandInBridge bridge;
};
