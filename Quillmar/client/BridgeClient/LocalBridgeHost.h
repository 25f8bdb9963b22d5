#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// What a client needs of this computer's bridge host. The host layer implements it and installs it at
// start-up, so that the client never depends on the host.
class LocalBridgeHost
{
public:
    virtual ~LocalBridgeHost() = default;

    // The installed host, or none: a client then starts no bridge and reads no local token.
    static LocalBridgeHost *installed();
    // Takes no ownership; the host lives as long as the process.
    static void install(LocalBridgeHost *host);

    // Starts this computer's bridge unless it runs or the user stopped it; whether it runs now.
    virtual QCoro::Task<bool> start(bool userInitiated) = 0;
    // The pairing token that this computer's bridge wrote; empty when it cannot be read.
    virtual QString pairingToken() const = 0;
    // The folder that receives files downloaded from a bridge.
    virtual QString downloadsFolder() const = 0;
    // The path of a file of the bridge's state; the name begins ".state/" (".state/pairing-token").
    virtual QString stateFilePath(const QString &name) const = 0;
};
