#include "BridgeClient/EventsReply.h"

#include "Core/Json.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
struct Read
{
    EventsReply reply;
    std::exception_ptr failure;
};

Read read(const BridgeReply &reply, const RouteWording &route)
{
    try {
        return {EventsReply(replyObject(reply, route)), {}};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}
} // namespace

EventsReply::EventsReply(QJsonObject object) : reply(std::move(object)), events(jsonObjectArray(reply, u"events")) {}

QCoro::Task<EventsReply> readEventsReply(BridgeReply reply, RouteWording route)
{
    if (reply.body.size() <= backgroundParseThreshold)
        co_return EventsReply(replyObject(reply, route));
    // The worker's exception comes back as a value: a future carries only its own kind of exception. The
    // future is named, not awaited as a temporary: the compiler would destroy the lambda it holds twice.
    const auto parsing =
        QtConcurrent::run([reply = std::move(reply), route = std::move(route)] { return read(reply, route); });
    const auto outcome = co_await parsing;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.reply;
}

void releaseInBackground(EventsReply &&reply)
{
    // The pool deletes the task, and with it the reply, on the worker once it has run.
    QThreadPool::globalInstance()->start([doomed = std::move(reply)] {});
}
