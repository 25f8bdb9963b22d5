#pragma once

// Shared helpers of the client-state tests: bridge events, records and the connection to a fake bridge.

#include "BridgeClient/Remote.h"
#include "Chats/Chat.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>

namespace StateTest {

inline QJsonObject bridgeEvent(const QString &method, const QJsonObject &params,
                               std::optional<double> at = std::nullopt)
{
    QJsonObject element{{QStringLiteral("message"),
                         QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}}};
    if (at)
        element.insert(QStringLiteral("at"), *at);
    return element;
}

inline Chat chat(const QString &id, const QString &cwd = QString(), double updatedAt = 0)
{
    return Chat{id, QStringLiteral("Chat ") + id, cwd, QStringLiteral("idle"), updatedAt, std::nullopt};
}

inline QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// The client, seeded with a chat list through the same path a restart uses.
inline void storeChats(const QString &profile, const QList<Chat> &chats)
{
    UserDefaults::standard().setData(QStringLiteral("chats-") + profile, Chat::encodeList(chats));
}

// A client of the profile pointed at the fake bridge, holding a token but not connected.
inline std::unique_ptr<Remote> clientOf(FakeBridge &bridge, const QString &profile = QStringLiteral("p"),
                                        const QString &token = QStringLiteral("token"))
{
    return ::clientOf(bridge, profile, token);
}

// Routes the fake bridge answers for a client to hold a live connection: a healthy "/health" and
// event polls that wait until released.
void serveConnection(FakeBridge &bridge, const QString &bridgeID, const QString &build = QStringLiteral("62"));

// Answers POST "/rpc" by method; a method without an answer is refused with status 404.
void routeRpc(FakeBridge &bridge, const QHash<QString, FakeBridge::Reply> &answers);

// Starts the client's connection to its endpoint, retrying quickly while the bridge is away.
void startConnection(Remote &remote);

// Points the client at the fake bridge and connects it; false when it did not connect in time.
bool connectTo(Remote &remote, FakeBridge &bridge);

} // namespace StateTest
