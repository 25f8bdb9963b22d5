#include "App/AppComposition.h"

#include "CloudRelay/CloudRelaySelfTest.h"
#include "Fleet/BridgeFleet.h"
#include "LocalHost/FleetLocalBridge.h"
#include "LocalHost/LocalBridgeController.h"

AppComposition::AppComposition()
    : runRelaySelfTest(&::runCloudKitSelfTest), makeFleet([] {
          auto *fleet = new BridgeFleet;
          // This computer's bridge, started again after it stopped unexpectedly: its clients reconnect at
          // once rather than at their next retry.
          reconnectAfterAutomaticRestarts(LocalBridgeController::shared(), *fleet);
          return fleet;
      })
{}
