#pragma once

// Pairing a device with a bridge, and the bridge settings that the connection screen saves. Each
// runs on the main thread and throws the request's failure.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class Remote;

// Asks the bridge for a one-use pairing code and publishes it with its expiry.
QCoro::Task<void> startPairing(QPointer<Remote> remote);
// Redeems a code for a token, takes the token and starts connecting with it.
QCoro::Task<void> redeemPairingCode(QPointer<Remote> remote, QString code);
// Sends the machine name and the idle-close rule; the bridge's answer wins.
QCoro::Task<void> saveBridgeSettings(QPointer<Remote> remote);
