#pragma once

// A real client of the stand-in bridge, for end-to-end tests.

#include "BridgeClient/Remote.h"
#include "RunTask.h"
#include "StandInBridge.h"

#include <memory>

// A client of `profile` paired with the stand-in bridge and connecting. The first attempt may come while
// the bridge's agent still starts; the next one follows soon.
inline std::unique_ptr<Remote> standInClient(const QString &profile, const StandInBridge &bridge)
{
    auto client = std::make_unique<Remote>(profile);
    client->setEndpoint(bridge.endpoint());
    client->setToken(bridge.token());
    client->connectionDelay = [](int) { return 0.2; };
    startConnecting(client.get());
    return client;
}
