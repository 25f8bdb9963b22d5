#include "FakeBridgeLink.h"

#include "Core/Json.h"

void FakeBridgeLink::dispatchEvent(const QJsonObject &element) const
{
    m_events.dispatch(BridgeEvent::parse(element));
}

void FakeBridgeLink::applySnapshot(const QJsonObject &reply) const
{
    for (const auto &handler : m_snapshotHandlers)
        handler(reply);
}

QStringList FakeBridgeLink::steps() const
{
    QStringList list;
    for (const auto &call : calls)
        list.append(call.method.isEmpty() ? call.path : QStringLiteral("rpc ") + call.method);
    return list;
}

void FakeBridgeLink::applyHealth(const QJsonObject &health)
{
    build = jsonString(health, u"build").value_or(QString());
    identity = jsonString(health, u"bridgeID").value_or(identity);
}

QJsonObject FakeBridgeLink::answerFor(const Call &call) const
{
    if (answer)
        return answer(call);
    const auto found = answers.constFind(call.method.isEmpty() ? call.path : call.method);
    if (found == answers.constEnd())
        throw RequestFailed(RequestFailure::refusal(404, QByteArray()));
    return *found;
}

QCoro::Task<QJsonObject> FakeBridgeLink::request(QString path, std::optional<QJsonObject> body,
                                                 std::optional<double> timeout, CancellationToken cancel)
{
    cancel.checkCancellation();
    Call call{path, body, body ? jsonString(*body, u"method").value_or(QString()) : QString(), timeout};
    if (path != QLatin1String("/rpc"))
        call.method.clear();
    calls.append(call);
    co_return answerFor(call);
}

QCoro::Task<BridgeReply> FakeBridgeLink::fetchAttachment(QString path, qint64)
{
    calls.append({path, std::nullopt, QString(), std::nullopt});
    BridgeReply reply;
    reply.status = 404;
    co_return reply;
}

void FakeBridgeLink::onEvent(const QString &method, EventStage stage, EventHandler handler)
{
    m_events.add(method, stage, std::move(handler));
}

void FakeBridgeLink::onSnapshot(SnapshotHandler handler)
{
    m_snapshotHandlers.append(std::move(handler));
}
