#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>

// A request body from key and value pairs: jsonBody("action", QStringLiteral("prepare"), "id", id). Made
// without an initializer list, which GCC 12 cannot hold in a coroutine's frame.
inline void fillJsonBody(QJsonObject &) {}

template <typename Value, typename... Rest>
void fillJsonBody(QJsonObject &object, const char *key, const Value &value, const Rest &...rest)
{
    object.insert(QLatin1StringView(key), QJsonValue(value));
    fillJsonBody(object, rest...);
}

template <typename... Pairs> QJsonObject jsonBody(const Pairs &...pairs)
{
    QJsonObject object;
    fillJsonBody(object, pairs...);
    return object;
}
