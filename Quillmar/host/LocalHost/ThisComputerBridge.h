#pragma once

#include "BridgeClient/LocalBridgeHost.h"

// The clients' view of this computer's bridge: the shared local bridge controller and the host folder.
class ThisComputerBridge final : public LocalBridgeHost
{
public:
    // Installs the one instance for the clients of this process.
    static void install();

    QCoro::Task<bool> start(bool userInitiated) override;
    QString pairingToken() const override;
    QString downloadsFolder() const override;
    QString stateFilePath(const QString &name) const override;
};
