#pragma once

// Readers for untyped JSON from outside: a missing key or a value of another type reads as absent,
// never as an error.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

std::optional<QString> jsonString(const QJsonObject &object, QStringView key);
std::optional<QJsonObject> jsonObject(const QJsonObject &object, QStringView key);
// The value when it is a list whose every element is an object; otherwise the empty list.
QList<QJsonObject> jsonObjects(const QJsonObject &object, QStringView key);
// The same list, left as the array it is.
QJsonArray jsonObjectArray(const QJsonObject &object, QStringView key);
// Only JSON true and false count; numbers and strings do not.
std::optional<bool> jsonBool(const QJsonObject &object, QStringView key);
// Only a JSON number with an integral value that a 64-bit integer holds exactly.
std::optional<qint64> jsonInteger(const QJsonObject &object, QStringView key);
std::optional<qint64> jsonInteger(const QJsonValue &value);
// Any finite JSON number.
std::optional<double> jsonDouble(const QJsonObject &object, QStringView key);
std::optional<QJsonArray> jsonArray(const QJsonObject &object, QStringView key);
// Strings of a list, skipping elements of other types.
QStringList jsonStrings(const QJsonObject &object, QStringView key);

// Bytes as a JSON object: anything else (empty, invalid, an array, a scalar) reads as the empty object.
QJsonObject parseJsonObject(const QByteArray &bytes);
// Bytes as a JSON object, or nothing when they are not one.
std::optional<QJsonObject> parseJsonObjectStrict(const QByteArray &bytes);
QByteArray compactJson(const QJsonObject &object);
