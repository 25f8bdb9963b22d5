#pragma once

// Strict readers for the client's payload keys: a collection with one element of the wrong type
// reads as absent as a whole.

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

std::optional<QHash<QString, QString>> stringMap(const QJsonValue &value);
std::optional<QHash<QString, double>> numberMap(const QJsonValue &value);
std::optional<QHash<QString, qint64>> integerMap(const QJsonValue &value);
std::optional<QStringList> stringArray(const QJsonValue &value);

inline QSet<QString> stringSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

QJsonObject toJsonObject(const QHash<QString, QString> &map);
QJsonObject toJsonObject(const QHash<QString, double> &map);
// Pretty-printed with sorted keys, as the screens show bridge objects.
QString prettyJson(const QJsonObject &object);

// The value when it is a list whose every element is an object; otherwise nothing.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value);

// The list (or map) a reply exists to carry. One that is missing, of another type or with an element of
// another type throws "The bridge's reply has no <what>.", so a broken reply never reads as an empty list.
QList<QJsonObject> requireObjects(const QJsonObject &reply, QStringView key, const QString &what);
QStringList requireStrings(const QJsonObject &reply, QStringView key, const QString &what);
QHash<QString, QString> requireStringMap(const QJsonObject &reply, QStringView key, const QString &what);
