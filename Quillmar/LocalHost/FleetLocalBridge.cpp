#include "LocalHost/FleetLocalBridge.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Core/Async.h"
#include "Fleet/BridgeFleet.h"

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
