#pragma once

#include "Platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPointer>

class BridgeFleet;

// The single push coordinator. Background push needs a device token from a push service, which
// this computer does not have yet, so no push sync is ever scheduled here.
class PushNotifications : public QObject
{
    Q_OBJECT

public:
    static PushNotifications &shared();
    // The three categories that push alerts name: "QUILLMAR_PUSH_REVIEW", "QUILLMAR_PUSH_APPROVAL" and
    // "QUILLMAR_PUSH_QUESTION"; the same set on every call.
    static QList<NotificationCategory> notificationCategories();

    BridgeFleet *fleet() const;
    // Keeps the fleet weakly; called after every relayed client change.
    void attach(BridgeFleet *fleet);

private:
    PushNotifications() = default;

    QPointer<BridgeFleet> m_fleet;
};
