#pragma once

// A connected client of the in-process fake bridge, fresh for each test.

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Queue/QueueState.h"
#include "TestEnvironment.h"

#include <memory>

// A client of the fake bridge, with a token.
inline std::unique_ptr<Remote> clientOf(const FakeBridge &bridge, const QString &profileID = QStringLiteral("p"),
                                        const QString &token = QStringLiteral("secret"))
{
    auto remote = std::make_unique<Remote>(profileID);
    remote->setEndpoint(bridge.endpoint());
    remote->setToken(token);
    return remote;
}

// Publishes a connection state as the connection driver would.
inline void setConnected(Remote &remote, bool connected)
{
    remote.connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                            : BridgeConnectionDriver::State::disconnected());
}

// A test class takes it as a base: a fresh environment and a connected client of a fake bridge for each test.
struct ConnectedFakeClient
{
    void start(const QString &profileID = QStringLiteral("p"))
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge, profileID);
        // The queue's own sync asks for "/health" about a second after connecting; these tests count what
        // their parts alone send, however slowly the machine runs them.
        remote->queue().stopWork();
        setConnected(*remote, true);
    }

    void stop()
    {
        remote.reset();
        bridge.reset();
    }

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
};
