#pragma once

// Paired machines on in-process fake bridges that answer "/push" as a primary and its relays do, for the
// push registration and push settings tests.

#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"

#include <QJsonArray>
#include <QTest>
#include <memory>
#include <vector>

struct PushMachine
{
    QString profileID;
    QString name;
    QString build = QStringLiteral("62");
    // Empty: the handshake reports no identity.
    QString bridgeID;
};

class PushFleet
{
public:
    explicit PushFleet(const QList<PushMachine> &machines)
    {
        QList<BridgeProfile> profiles;
        for (const auto &machine : machines) {
            auto bridge = std::make_unique<FakeBridge>();
            QJsonObject health{{"online", true}, {"build", machine.build}, {"sequence", 0}, {"eventEpoch", "e"}};
            if (!machine.bridgeID.isEmpty())
                health.insert(QStringLiteral("bridgeID"), machine.bridgeID);
            // Before the catch-all GET of the connection: the first route that matches answers.
            bridge->route("GET", QStringLiteral("/settings"), FakeBridge::Reply::json({{"name", machine.name}}));
            bridge->route("GET", QStringLiteral("/push"), FakeBridge::Reply::json({}));
            bridge->serveConnection(health);
            bridge->route("POST", QStringLiteral("/push"),
                          [this](const FakeBridge::Request &request) { return answerPush(request); });
            profiles.append({machine.profileID, machine.name, bridge->endpoint(), int(profiles.size())});
            names.insert(machine.profileID, machine.name);
            saveKeychainItem(QStringLiteral("secret"), machine.profileID);
            bridges.push_back(std::move(bridge));
        }
        UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
        for (const auto &machine : machines) {
            auto *client = fleet->session(machine.profileID);
            client->setMachineName(machine.name);
            client->connectionDelay = [](int) { return 0.2; };
            startConnecting(client);
        }
    }

    bool connect()
    {
        return QTest::qWaitFor(
            [this] {
                // Connected, with the name the bridge's settings give.
                for (const auto &profile : fleet->profiles()) {
                    const auto *client = fleet->session(profile.id);
                    if (!client->connected() || client->machineName() != names.value(profile.id))
                        return false;
                }
                return true;
            },
            60000);
    }

    Remote *client(int index) const { return fleet->session(fleet->profiles().at(index).id); }
    QString id(int index) const { return fleet->profiles().at(index).id; }

    // The "/push" bodies one bridge received, by action.
    QList<QJsonObject> pushes(int index, const QString &action = {}) const
    {
        QList<QJsonObject> bodies;
        for (const auto &request : bridges.at(index)->requests(QStringLiteral("/push"))) {
            const auto body = request.json();
            if (request.method == "POST" && (action.isEmpty() || body.value("action").toString() == action))
                bodies.append(body);
        }
        return bodies;
    }
    int pushCount() const
    {
        int count = 0;
        for (int index = 0; index < int(bridges.size()); ++index)
            count += int(pushes(index).size());
        return count;
    }

    QHash<QString, QString> names;
    // What the register reply names as the environments with a key.
    QJsonArray configured;
    std::vector<std::unique_ptr<FakeBridge>> bridges;
    std::unique_ptr<BridgeFleet> fleet;

private:
    FakeBridge::Reply answerPush(const FakeBridge::Request &request) const
    {
        const auto body = request.json();
        if (body.value("action") != QStringLiteral("register-device"))
            return FakeBridge::Reply::json({{"routed", true}});
        QJsonArray relays;
        for (const auto &bridge : body.value("bridges").toArray()) {
            const auto id = bridge.toObject().value("bridgeID").toString();
            relays.append(QJsonObject{{"originBridgeID", id}, {"relayToken", "relay-" + id}});
        }
        return FakeBridge::Reply::json({{"relays", relays}, {"configuredEnvironments", configured}});
    }
};
