#include "LocalHost/FleetLocalBridge.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"
#include "LocalHost/LocalBridgeController.h"

namespace {
const QString defaultLocalEndpoint = QStringLiteral("http://127.0.0.1:19876");
}

QCoro::Task<LocalPairingOutcome> pairLocalBridge(QPointer<BridgeFleet> fleet, QString endpoint, QString token)
{
    auto *owner = requireAlive(fleet);
    QList<LocalProfileCandidate> candidates;
    for (const auto &profile : owner->profiles()) {
        const auto *client = owner->session(profile.id);
        candidates.append({client->endpoint(), client->token()});
    }
    auto choice = chooseLocalBridgeProfile(candidates, endpoint, defaultLocalEndpoint);
    if (choice.kind == LocalProfileChoice::Kind::FleetFull)
        co_return LocalPairingOutcome::FleetFull;
    if (choice.kind == LocalProfileChoice::Kind::AddNew) {
        owner->addProfile();
        choice.index = int(owner->profiles().size()) - 1;
    }
    QPointer<Remote> client = owner->session(owner->profiles().at(choice.index).id);
    client->setEndpoint(endpoint);
    client->setToken(token);
    co_await requireAlive(client)->connectionDriver()->start();
    co_return LocalPairingOutcome::Connected;
}

QList<LocalBridgeClient> fleetLocalClients(QPointer<BridgeFleet> fleet)
{
    QList<LocalBridgeClient> clients;
    if (!fleet)
        return clients;
    for (const auto &profile : fleet->profiles()) {
        QPointer<Remote> client = fleet->session(profile.id);
        clients.append({client->bridgeID(), client->endpoint(), client->token(), [client]() -> QCoro::Task<void> {
                            co_await requireAlive(client)->connectionDriver()->start();
                        }});
    }
    return clients;
}

void reconnectAfterAutomaticRestarts(LocalBridgeController &controller, BridgeFleet &fleet)
{
    QObject::connect(&controller, &LocalBridgeController::restartedAutomatically, &fleet,
                     [bridge = QPointer<LocalBridgeController>(&controller), watched = QPointer<BridgeFleet>(&fleet)] {
                         if (bridge)
                             detach(reconnectLocalClients(bridge->bridgeID(), fleetLocalClients(watched)));
                     });
}
