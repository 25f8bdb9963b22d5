#include "Chats/Chat.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
std::optional<QString> requiredString(const QJsonObject &object, QLatin1StringView key, bool &ok)
{
    const auto value = object.value(key);
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.toString();
}
} // namespace

QJsonObject Chat::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("cwd"), cwd},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("updatedAt"), updatedAt}};
    if (originBridgeID)
        object.insert(QStringLiteral("originBridgeID"), *originBridgeID);
    return object;
}

std::optional<Chat> Chat::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    bool ok = true;
    Chat chat;
    chat.id = requiredString(object, QLatin1StringView("id"), ok).value_or(QString());
    chat.title = requiredString(object, QLatin1StringView("title"), ok).value_or(QString());
    chat.cwd = requiredString(object, QLatin1StringView("cwd"), ok).value_or(QString());
    chat.status = requiredString(object, QLatin1StringView("status"), ok).value_or(QString());
    const auto updated = object.value(QLatin1StringView("updatedAt"));
    if (!updated.isDouble())
        return std::nullopt;
    chat.updatedAt = updated.toDouble();
    const auto origin = object.value(QLatin1StringView("originBridgeID"));
    if (origin.isString())
        chat.originBridgeID = origin.toString();
    else if (!origin.isNull() && !origin.isUndefined())
        return std::nullopt;
    if (!ok)
        return std::nullopt;
    return chat;
}

QByteArray Chat::encodeList(const QList<Chat> &chats)
{
    QJsonArray array;
    for (const auto &chat : chats)
        array.append(chat.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Chat>> Chat::decodeList(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Chat> chats;
    for (const auto &element : document.array()) {
        auto chat = Chat::fromJson(element);
        if (!chat)
            return std::nullopt;
        chats.append(std::move(*chat));
    }
    return chats;
}

size_t qHash(const Chat &chat, size_t seed)
{
    return qHashMulti(seed, chat.id, chat.title, chat.cwd, chat.status, chat.updatedAt, chat.originBridgeID.has_value(),
                      chat.originBridgeID.value_or(QString()));
}
