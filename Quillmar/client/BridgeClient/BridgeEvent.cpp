#include "BridgeClient/BridgeEvent.h"

#include "Core/Json.h"

BridgeEvent BridgeEvent::parse(const QJsonObject &element)
{
    const auto message = element.value(u"message").toObject();
    BridgeEvent event;
    event.method = message.value(u"method").toString();
    event.params = message.value(u"params").toObject();
    event.thread = event.params.value(u"threadId").toString();
    event.at = jsonDouble(element, u"at");
    return event;
}

void EventTable::add(const QString &method, EventStage stage, Handler handler)
{
    m_handlers[method][std::size_t(stage)].append(std::move(handler));
}

void EventTable::dispatch(const BridgeEvent &event) const
{
    const auto stages = m_handlers.constFind(event.method);
    if (stages == m_handlers.constEnd())
        return;
    for (const auto &handlers : *stages) {
        for (const auto &handler : handlers)
            handler(event);
    }
}
