#pragma once

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <memory>

// Small helpers shared by the fleet's tests.
namespace FleetTest {

inline void storeProfiles(const QList<BridgeProfile> &profiles)
{
    UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));
}

inline QList<BridgeProfile> storedProfiles()
{
    QList<BridgeProfile> profiles;
    const auto data = UserDefaults::standard().data(QStringLiteral("bridgeProfiles")).value_or(QByteArray());
    for (const auto &element : QJsonDocument::fromJson(data).array()) {
        if (const auto profile = BridgeProfile::fromJson(element))
            profiles.append(*profile);
    }
    return profiles;
}

inline std::unique_ptr<BridgeFleet> makeFleet()
{
    return std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
}

// Publishes a connection state as the connection driver would, without a bridge.
inline void setConnected(Remote *remote, bool connected)
{
    remote->connectionStateChanged(connected ? BridgeConnectionDriver::State::connected()
                                             : BridgeConnectionDriver::State::disconnected());
}

// A bridge of its own identity that accepts a handshake and parks every poll.
inline void serveConnection(FakeBridge &bridge)
{
    bridge.serveConnection(
        {{"online", true}, {"bridgeID", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"build", "62"}});
}

// A bridge that gives a redeemed code the token "fresh" and then serves the connection.
inline void servePairing(FakeBridge &bridge)
{
    bridge.route("POST", QStringLiteral("/pair/redeem"), FakeBridge::Reply::json({{"token", "fresh"}}));
    serveConnection(bridge);
}

inline QStringList ids(const QList<BridgeProfile> &profiles)
{
    QStringList result;
    for (const auto &profile : profiles)
        result.append(profile.id);
    return result;
}

} // namespace FleetTest
