#pragma once

// Shared helpers of the client-state tests: bridge events, records and the connection to a fake bridge.

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <exception>
#include <optional>

namespace StateTest {

namespace detail {
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline QCoro::Task<void> collect(QCoro::Task<void> task, std::exception_ptr *error, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// Waits for a task in a nested event loop and returns its value or rethrows its failure. Unlike
// QCoro::waitFor it also returns when the task ends before its first suspension.
template <typename T> T wait(QCoro::Task<T> &&task, int timeoutMs = 60000)
{
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto collecting = detail::collect(std::move(task), &error, &done);
        if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
            throw std::runtime_error("The operation did not finish in time.");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        auto collecting = detail::collect(std::move(task), &value, &error, &done);
        if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
            throw std::runtime_error("The operation did not finish in time.");
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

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
