#include "LocalHost/BridgeRuntime.h"

#include "LocalHost/HostFolder.h"

#include <QFileInfo>

bool bridgeRuntimeInstalled()
{
    return QFileInfo::exists(bridgeHome() + QStringLiteral("/.venv/bin/python"));
}
