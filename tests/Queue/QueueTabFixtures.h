#pragma once

// A fleet whose first machine is paired with an in-process fake bridge, for the Queue tab's tests.

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"

#include <memory>

// A test class takes it as a base: start() in each test's init, stop() in its cleanup.
struct FleetOnFakeBridge
{
    void start()
    {
        bridge = std::make_unique<FakeBridge>();
        bridge->serveConnection({{"online", true}, {"bridgeID", "bridge-1"}, {"build", "62"}});
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
        client = fleet->session(fleet->profiles().first().id);
        client->setEndpoint(bridge->endpoint());
        client->setToken(QStringLiteral("token"));
    }

    void stop()
    {
        client = nullptr;
        fleet.reset();
        bridge.reset();
    }

    // The bodies the client posted to the path, oldest first.
    QList<QJsonObject> posted(const QString &path) const
    {
        QList<QJsonObject> bodies;
        for (const auto &request : bridge->requests(path)) {
            if (request.method == "POST")
                bodies.append(request.json());
        }
        return bodies;
    }

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<BridgeFleet> fleet;
    Remote *client = nullptr;
};
