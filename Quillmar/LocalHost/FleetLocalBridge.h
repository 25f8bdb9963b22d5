#pragma once

#include "LocalHost/BridgeInstaller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class BridgeFleet;

// Points the fleet's profile for this computer's bridge (chooseLocalBridgeProfile, adding a profile
// where needed) at the freshly started bridge, gives its client the token and waits for the first
// connection attempt, whose failure it throws. A full fleet changes nothing.
QCoro::Task<LocalPairingOutcome> pairLocalBridge(QPointer<BridgeFleet> fleet, QString endpoint, QString token);
