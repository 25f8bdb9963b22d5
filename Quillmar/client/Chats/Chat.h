#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One chat (agent thread) of a bridge, identified in lists by its id.
struct Chat
{
    QString id;
    QString title;
    // The chat's working folder on the bridge's computer.
    QString cwd;
    // "active" while a turn runs, "idle" otherwise.
    QString status;
    // Seconds since 1970.
    double updatedAt = 0;
    std::optional<QString> originBridgeID;

    QJsonObject toJson() const;
    // Nothing when a required key is missing or any known key holds the wrong type.
    static std::optional<Chat> fromJson(const QJsonValue &value);

    // The cached list form: a JSON array of chats, readable only as a whole.
    static QByteArray encodeList(const QList<Chat> &chats);
    static std::optional<QList<Chat>> decodeList(const QByteArray &data);

    bool operator==(const Chat &other) const = default;
};

size_t qHash(const Chat &chat, size_t seed = 0);
