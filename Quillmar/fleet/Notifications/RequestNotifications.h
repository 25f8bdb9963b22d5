#pragma once

// The notices of the fleet's waiting requests, and answering one from its notice's action even when no
// client is connected: the answer goes to the bridge of the stored profile, directly or through the relay.

#include "Approvals/ServerRequest.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class ApprovalNotifications;
class BridgeFleet;

// The answer's "result" for an action on a request; throws when the action cannot answer it.
QJsonObject notificationActionResult(const ServerRequest &request, const QString &action,
                                     const std::optional<QString> &userText);

// One bridge request of an answer: through the relay when a relay host is given (25 seconds), else
// directly (10 seconds). Returns the reply's object; throws the bridge's refusal or the transport's failure.
QCoro::Task<QJsonObject> sendNotificationActionRequest(QString path, std::optional<QJsonObject> body,
                                                       std::optional<QString> relayHostID, QString endpoint,
                                                       QString token);

// Answers the pending request that the notice's identity names. Throws NoLongerPending when it waits no
// more (nothing is sent), and the reason of any other failure.
QCoro::Task<void> respondToNotificationAction(QJsonObject userInfo, QString action, std::optional<QString> userText);

// Keeps the controller's notices in step with the fleet's waiting requests, and lets it answer them.
class RequestNotifications : public QObject
{
    Q_OBJECT

public:
    RequestNotifications(BridgeFleet &fleet, ApprovalNotifications &notifications, QObject *parent = nullptr);

    // Posts and withdraws the notices for the fleet's pending requests now.
    void synchronize();

private:
    QPointer<BridgeFleet> m_fleet;
    ApprovalNotifications &m_notifications;
};
