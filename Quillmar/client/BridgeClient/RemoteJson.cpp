#include "BridgeClient/RemoteJson.h"

#include "BridgeClient/BridgeReply.h"
#include "Core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

std::optional<QHash<QString, QString>> stringMap(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    QHash<QString, QString> map;
    map.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<QHash<QString, double>> numberMap(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    QHash<QString, double> map;
    map.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isDouble() || !std::isfinite(it.value().toDouble()))
            return std::nullopt;
        map.insert(it.key(), it.value().toDouble());
    }
    return map;
}

std::optional<QHash<QString, qint64>> integerMap(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    QHash<QString, qint64> map;
    map.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto number = jsonInteger(it.value());
        if (!number)
            return std::nullopt;
        map.insert(it.key(), *number);
    }
    return map;
}

std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const auto &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

namespace {
// Inserting keys in sorted order appends each one, where hash order would shift the object's storage
// on every insertion.
template <typename Map> QJsonObject sortedJsonObject(const Map &map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QJsonObject object;
    for (const auto &key : std::as_const(keys))
        object.insert(key, map.value(key));
    return object;
}
} // namespace

QJsonObject toJsonObject(const QHash<QString, QString> &map)
{
    return sortedJsonObject(map);
}

QJsonObject toJsonObject(const QHash<QString, double> &map)
{
    return sortedJsonObject(map);
}

QString prettyJson(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the indented form is sorted too.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed();
}

std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const auto array = value.toArray();
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const auto &element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

namespace {
template <typename List> List requireList(std::optional<List> list, const QString &what)
{
    if (!list)
        throw bridgeError(QStringLiteral("The bridge's reply has no %1.").arg(what));
    return std::move(*list);
}
} // namespace

QList<QJsonObject> requireObjects(const QJsonObject &reply, QStringView key, const QString &what)
{
    return requireList(objectArray(reply.value(key)), what);
}

QStringList requireStrings(const QJsonObject &reply, QStringView key, const QString &what)
{
    return requireList(stringArray(reply.value(key)), what);
}

QHash<QString, QString> requireStringMap(const QJsonObject &reply, QStringView key, const QString &what)
{
    return requireList(stringMap(reply.value(key)), what);
}
