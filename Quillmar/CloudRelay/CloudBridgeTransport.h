#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// What the host's bridge answered to one relayed request.
struct CloudBridgeReply
{
    QByteArray body;
    int status = 0;
};

// Carries bridge requests to a Mac host through the user's private iCloud database.
class CloudBridgeTransport
{
public:
    virtual ~CloudBridgeTransport() = default;

    static CloudBridgeTransport &shared();
    // Puts another transport in place of the process-wide one (tests; nothing when given null).
    static void replaceShared(std::unique_ptr<CloudBridgeTransport> transport);

    // POST with a body, GET without; waits for the host's reply until the time-out (at least 30 seconds).
    virtual QCoro::Task<CloudBridgeReply> send(QString hostID, QString path, std::optional<QByteArray> body,
                                               double timeoutSeconds);
};
