#pragma once

#include <QObject>

// The single iCloud host controller of the process: publishes this computer's bridge through the
// relay while hosting is enabled.
class CloudBridgeHostController : public QObject
{
    Q_OBJECT

public:
    static CloudBridgeHostController &shared();

    // Starts the host loop when hosting is enabled and none runs; never fails.
    void startIfEnabled();

private:
    CloudBridgeHostController() = default;
};
