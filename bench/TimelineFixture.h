#pragma once

// The selected chat's timeline and the streamed deltas that the delta benchmarks apply.

#include "BridgeClient/Remote.h"
#include "Chats/Chat.h"
#include "Chats/ChatsState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>

namespace TimelineFixture {
inline const QString thread = QStringLiteral("019a0000-7c1e-7d42-9b1f-3c6a5e8d2f10");

inline QJsonObject event(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}},
            {QStringLiteral("at"), 1760000000.0}};
}

// Selects the chat and gives it `rows` finished answers.
inline void fillTimeline(Remote &remote, int rows)
{
    remote.chats().selectChat(
        Chat{thread, QStringLiteral("Bench"), QString(), QStringLiteral("idle"), 0, std::nullopt});
    for (int row = 0; row < rows; ++row) {
        remote.dispatchEvent(event(
            QStringLiteral("item/completed"),
            {{QStringLiteral("threadId"), thread},
             {QStringLiteral("item"), QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                  {QStringLiteral("id"), QStringLiteral("row-%1").arg(row)},
                                                  {QStringLiteral("text"), QStringLiteral("An earlier answer.")}}}}));
    }
}

// `count` one-word deltas, 50 to each new answer.
inline QList<QJsonObject> deltaStream(int count)
{
    QList<QJsonObject> stream;
    for (int index = 0; index < count; ++index) {
        stream.append(event(QStringLiteral("item/agentMessage/delta"),
                            {{QStringLiteral("threadId"), thread},
                             {QStringLiteral("itemId"), QStringLiteral("live-%1").arg(index / 50)},
                             {QStringLiteral("delta"), QStringLiteral("word ")}}));
    }
    return stream;
}

// Microseconds per delta of `count` streamed into the client, each followed by the redraw it causes.
inline double microsecondsPerDelta(Remote &remote, int count)
{
    const auto stream = deltaStream(count);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (const auto &delta : std::as_const(stream)) {
        remote.dispatchEvent(delta);
        QCoreApplication::processEvents();
    }
    return double(clock.nsecsElapsed()) / 1000.0 / count;
}
} // namespace TimelineFixture
