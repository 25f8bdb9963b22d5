#pragma once

// A connected client of the in-process fake bridge, for the tests of the bridge-side iOS installs.

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Queue/QueueState.h"
#include "Downloads/BuildArtifact.h"
#include "FakeBridge.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <memory>

namespace IOSBridgeTest {

inline void setConnected(Remote &remote, bool connected)
{
    remote.connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                            : BridgeConnectionDriver::State::disconnected());
}

struct ConnectedClient
{
    void start(const QString &profileID = QStringLiteral("p"))
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = std::make_unique<Remote>(profileID);
        remote->setEndpoint(bridge->endpoint());
        remote->setToken(QStringLiteral("secret"));
        // The queue's own sync asks for "/health" on the wall clock; these tests count the requests they make.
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

inline BuildArtifact iosBuild(const QString &id, const QString &bundle, bool device = true,
                              const QString &kind = QStringLiteral("ios"))
{
    BuildArtifact artifact;
    artifact.id = id;
    artifact.name = id;
    artifact.kind = kind;
    artifact.version = QStringLiteral("2.1");
    artifact.build = QStringLiteral("57");
    artifact.path = QStringLiteral("Builds/") + id + QStringLiteral(".ipa");
    artifact.bundleIdentifier = bundle;
    artifact.iosDeviceBuild = device;
    return artifact;
}

inline QJsonArray arrayOf(const QList<QJsonObject> &objects)
{
    QJsonArray list;
    for (const auto &each : objects)
        list.append(each);
    return list;
}

} // namespace IOSBridgeTest
