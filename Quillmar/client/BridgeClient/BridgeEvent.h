#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>

// One element of an "/events" reply: its method, its parameters and the thread they name.
struct BridgeEvent
{
    QString method;
    QJsonObject params;
    // "threadId" of the parameters; empty when they name none.
    QString thread;
    // Seconds since 1970, when the bridge stamped the event.
    std::optional<double> at;

    // An element of the reply's "events" list ("message" and "at").
    static BridgeEvent parse(const QJsonObject &element);
};

// When a handler runs among the handlers of its event. Every Apply handler of an event runs before
// any React handler, so that a follow-up always sees the event applied to every part.
enum class EventStage
{
    // Applies the event to the state of the part that registered it.
    Apply,
    // Acts on the state the event left (a reload, a notice).
    React,
};

// The handlers of the bridge's events, by method and stage; within a stage, in registration order.
class EventTable
{
public:
    using Handler = std::function<void(const BridgeEvent &event)>;

    void add(const QString &method, EventStage stage, Handler handler);
    void dispatch(const BridgeEvent &event) const;

private:
    QHash<QString, std::array<QList<Handler>, 2>> m_handlers;
};
