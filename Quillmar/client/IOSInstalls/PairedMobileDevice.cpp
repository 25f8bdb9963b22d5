#include "IOSInstalls/PairedMobileDevice.h"

#include "IOSInstalls/VersionComparison.h"

#include <QJsonArray>
#include <QUuid>
#include <algorithm>

namespace {
QJsonObject objectAt(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}

std::optional<QString> textAt(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// The nested layout first, then the flat one.
QJsonObject part(const QJsonObject &properties, const QJsonObject &record, const QString &nested, const QString &flat)
{
    if (auto inner = optionalObject(properties, nested))
        return *inner;
    return objectAt(record, flat);
}
} // namespace

std::optional<PairedMobileDevice> PairedMobileDevice::fromRecord(const QJsonObject &record)
{
    const auto properties = objectAt(record, QStringLiteral("properties"));
    const auto hardware = part(properties, record, QStringLiteral("hardware"), QStringLiteral("hardwareProperties"));
    const auto connection =
        part(properties, record, QStringLiteral("connection"), QStringLiteral("connectionProperties"));
    const auto device = part(properties, record, QStringLiteral("state"), QStringLiteral("deviceProperties"));

    if (textAt(hardware, QStringLiteral("reality")) != QStringLiteral("physical"))
        return std::nullopt;
    const auto kind = textAt(hardware, QStringLiteral("deviceType")).value_or(QString());
    if (kind != u"iPhone" && kind != u"iPad")
        return std::nullopt;
    const auto pairing = textAt(connection, QStringLiteral("pairingState"));
    if (pairing != QStringLiteral("paired") && pairing != QStringLiteral("unpaired"))
        return std::nullopt;
    const auto identifier = textAt(record, QStringLiteral("identifier"));
    if (!identifier || QUuid::fromString(*identifier).isNull())
        return std::nullopt;

    PairedMobileDevice result;
    result.id = *identifier;
    result.kind = kind;
    result.paired = pairing == QStringLiteral("paired");
    result.connected = textAt(connection, QStringLiteral("state")) == QStringLiteral("connected") ||
                       textAt(connection, QStringLiteral("tunnelState")) == QStringLiteral("connected");
    result.wirelessIdentifier = textAt(hardware, QStringLiteral("udid"));
    if (!result.wirelessIdentifier)
        result.wirelessIdentifier =
            textAt(objectAt(record, QStringLiteral("hardwareProperties")), QStringLiteral("udid"));
    if (!result.connected) {
        result.connectionLabel = QStringLiteral("Not connected");
    } else {
        const auto transport = textAt(connection, QStringLiteral("transportType")).value_or(QString());
        if (transport == u"localNetwork")
            result.connectionLabel = QStringLiteral("Wi-Fi");
        else if (transport == u"wired" || transport == u"usb")
            result.connectionLabel = QStringLiteral("USB");
        else
            result.connectionLabel = QStringLiteral("Connected");
    }
    result.name = textAt(device, QStringLiteral("name")).value_or(QStringLiteral("iPhone / iPad"));
    result.model = textAt(hardware, QStringLiteral("marketingName"))
                       .value_or(textAt(hardware, QStringLiteral("productType")).value_or(QString()));
    return result;
}

QList<PairedMobileDevice> parseDevices(const QJsonObject &listing)
{
    const auto records = objectAt(listing, QStringLiteral("result")).value(QStringLiteral("devices"));
    QList<PairedMobileDevice> devices;
    if (!records.isArray())
        return devices;
    for (const auto &record : records.toArray()) {
        if (!record.isObject())
            continue;
        if (auto device = PairedMobileDevice::fromRecord(record.toObject()))
            devices.append(*device);
    }
    std::stable_sort(devices.begin(), devices.end(), [](const auto &a, const auto &b) {
        if (a.paired != b.paired)
            return a.paired;
        if (a.connected != b.connected)
            return a.connected;
        const bool aPhone = a.kind == u"iPhone";
        const bool bPhone = b.kind == u"iPhone";
        if (aPhone != bPhone)
            return aPhone;
        // The file manager's order: case ignored, digits by value; the same on every locale.
        return VersionComparison::compareBuilds(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
    });
    return devices;
}
