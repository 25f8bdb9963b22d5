#include "Core/Json.h"

#include <QJsonDocument>

#include <cmath>

std::optional<QString> jsonString(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> jsonObject(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

QList<QJsonObject> jsonObjects(const QJsonObject &object, QStringView key)
{
    const auto array = jsonObjectArray(object, key);
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const auto &element : array)
        objects.append(element.toObject());
    return objects;
}

QJsonArray jsonObjectArray(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isArray())
        return {};
    const auto array = value.toArray();
    for (const auto &element : array) {
        if (!element.isObject())
            return {};
    }
    return array;
}

std::optional<bool> jsonBool(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() keeps exactly held integers (including those stored as doubles) and rejects the rest.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(sentinel);
    if (integer != sentinel)
        return integer;
    const double number = value.toDouble();
    if (number == -9223372036854775808.0)
        return sentinel;
    return std::nullopt;
}

std::optional<qint64> jsonInteger(const QJsonObject &object, QStringView key)
{
    return jsonInteger(object.value(key));
}

std::optional<double> jsonDouble(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<QJsonArray> jsonArray(const QJsonObject &object, QStringView key)
{
    const auto value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

QStringList jsonStrings(const QJsonObject &object, QStringView key)
{
    QStringList strings;
    for (const auto &element : object.value(key).toArray()) {
        if (element.isString())
            strings.append(element.toString());
    }
    return strings;
}

QJsonObject parseJsonObject(const QByteArray &bytes)
{
    return parseJsonObjectStrict(bytes).value_or(QJsonObject());
}

std::optional<QJsonObject> parseJsonObjectStrict(const QByteArray &bytes)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
