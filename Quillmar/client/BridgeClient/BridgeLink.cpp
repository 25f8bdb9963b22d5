#include "BridgeClient/BridgeLink.h"

#include "Core/Json.h"

namespace {
QJsonObject rpcBody(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
}
} // namespace

QCoro::Task<QByteArray> BridgeLink::requestText(QString path, QJsonObject body)
{
    co_return compactJson(co_await request(path, body));
}

QCoro::Task<QByteArray> BridgeLink::rpcText(QString method, QJsonObject params)
{
    co_return co_await requestText(QStringLiteral("/rpc"), rpcBody(method, params));
}

QCoro::Task<QJsonObject> BridgeLink::rpc(QString method, QJsonObject params, CancellationToken cancel)
{
    co_return co_await request(QStringLiteral("/rpc"), rpcBody(method, params), std::nullopt, cancel);
}
