#include "BridgeClient/LocalBridgeHost.h"

namespace {
LocalBridgeHost *installedHost = nullptr;
}

LocalBridgeHost *LocalBridgeHost::installed()
{
    return installedHost;
}

void LocalBridgeHost::install(LocalBridgeHost *host)
{
    installedHost = host;
}
