#pragma once

#include "Core/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

// The installer's two command hooks over this computer's device tools. `command` takes the device
// commands the installer issues ("list" "devices"; "device" "info" "apps" "--device" <id> "--bundle-id"
// <id>; "manage" "pair" "--device" <id>; "device" "install" "app" "--device" <id> <app folder>) and answers
// with the JSON object their parsers read, "info"/"outcome" "success" only when every tool run behind it
// exited 0 and its output parsed. Device identifiers are name-based UUIDs of the devices' UDIDs, mapped
// back through the last device list.
class DeviceTools
{
public:
    using Command = std::function<QCoro::Task<QJsonObject>(QStringList arguments, int timeoutSeconds)>;
    using WirelessCommand = std::function<QCoro::Task<void>(QString wirelessIdentifier)>;

    explicit DeviceTools(QPointer<Clock> clock);

    QCoro::Task<QJsonObject> command(QStringList arguments, int timeoutSeconds);
    // Turns on Wi-Fi connections for the device with this UDID, then checks that they are on.
    QCoro::Task<void> enableWireless(QString wirelessIdentifier);

    // The device tools' identifier of a UDID: its name-based UUID, upper case.
    static QString identifierFor(const QString &udid);

    // The hooks of one shared instance.
    static Command commandHook(std::shared_ptr<DeviceTools> tools);
    static WirelessCommand wirelessHook(std::shared_ptr<DeviceTools> tools);

private:
    QCoro::Task<QJsonObject> listDevices(int timeoutSeconds);
    QCoro::Task<QJsonObject> installedApps(QString udid, QString bundleIdentifier, int timeoutSeconds);
    QCoro::Task<QJsonObject> pair(QString udid, int timeoutSeconds);
    QCoro::Task<QJsonObject> install(QString udid, QString appFolder, int timeoutSeconds);
    QString udidFor(const QString &identifier) const;

    QPointer<Clock> m_clock;
    QHash<QString, QString> m_udids;
};
