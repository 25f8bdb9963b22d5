#include "CloudRelay/CloudBridgeHostController.h"

CloudBridgeHostController &CloudBridgeHostController::shared()
{
    static auto *instance = new CloudBridgeHostController;
    return *instance;
}

void CloudBridgeHostController::startIfEnabled()
{
    // The relay's host loop is not part of this build yet; with nothing to host, there is nothing to start.
}
