#pragma once

#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/LocalBridgeControlsModel.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class BridgeFleet;
class LocalBridgeController;

// Points the fleet's profile for this computer's bridge (chooseLocalBridgeProfile, adding a profile
// where needed) at the freshly started bridge, gives its client the token and waits for the first
// connection attempt, whose failure it throws. A full fleet changes nothing.
QCoro::Task<LocalPairingOutcome> pairLocalBridge(QPointer<BridgeFleet> fleet, QString endpoint, QString token);

// The clients of the fleet's profiles, in their order, as the reconnection after a start of this
// computer's bridge sees them; empty once the fleet is gone.
QList<LocalBridgeClient> fleetLocalClients(QPointer<BridgeFleet> fleet);
// Reconnects the fleet's clients of this computer's bridge each time the controller starts it again
// after an unexpected stop, for as long as both live.
void reconnectAfterAutomaticRestarts(LocalBridgeController &controller, BridgeFleet &fleet);
