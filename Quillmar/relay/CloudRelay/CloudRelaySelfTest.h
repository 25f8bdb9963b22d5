#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class CloudBridgeTransport;

struct CloudRelaySelfTestResult
{
    QString line; // "PASS: ..." or "FAIL: ...", one line
    int status = 1;
};

// Proves the relay in one process by playing both sides through the transport's store: a client that
// sends a queue request, a host that finds, claims and answers it, the same request again answered
// from the stored reply, and the removal of everything it made. Never throws.
QCoro::Task<CloudRelaySelfTestResult> cloudKitSelfTest(QPointer<CloudBridgeTransport> transport);

// The "--cloudkit-check" mode, on the main thread's event loop: runs the test on the shared transport,
// prints its one line and ends the process with its status.
void runCloudKitSelfTest();
