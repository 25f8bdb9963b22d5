#pragma once

#include "BridgeClient/BridgeEvent.h"
#include "BridgeClient/BridgeReply.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>

// An "/events" reply as the client applies it: the reply object, and its "events" list when every element
// of it is an object (a list with anything else counts as no events).
struct EventsReply
{
    EventsReply() = default;
    explicit EventsReply(QJsonObject reply);

    QJsonObject reply;
    QJsonArray events;

    BridgeEvent event(qsizetype index) const { return BridgeEvent::parse(events.at(index).toObject()); }
};

// Bodies up to this size are parsed where they arrive: below it a trip to a worker costs more than it saves.
inline constexpr qint64 backgroundParseThreshold = 128 * 1024;

// A poll's reply, read as replyObject reads any reply and throwing as it does. A larger body is parsed on a
// worker thread while the main thread goes on: only the bytes go there, only the parsed reply comes back.
QCoro::Task<EventsReply> readEventsReply(BridgeReply reply, RouteWording route = {});

// Frees a large reply on a worker thread: a million small objects take their time to free too.
void releaseInBackground(EventsReply &&reply);
