#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One iPhone or iPad known to this computer's device tools.
struct PairedMobileDevice
{
    QString id;    // the device tools' identifier (a UUID text), the device's key everywhere
    QString name;  // "iPhone / iPad" when the device gave none
    QString model; // marketing name, else product type, else empty
    QString kind;  // "iPhone" or "iPad"
    bool connected = false;
    bool paired = false;
    std::optional<QString> wirelessIdentifier; // the hardware UDID
    QString connectionLabel;                   // "Not connected", "Wi-Fi", "USB" or "Connected"

    bool operator==(const PairedMobileDevice &) const = default;

    // One record of the device list, or nothing when it is passed over.
    static std::optional<PairedMobileDevice> fromRecord(const QJsonObject &record);
};

// The kept devices of a device list's JSON object: paired first, then connected, then iPhones, then by
// name as the file manager sorts; otherwise in the tool's order. Never fails.
QList<PairedMobileDevice> parseDevices(const QJsonObject &listing);
