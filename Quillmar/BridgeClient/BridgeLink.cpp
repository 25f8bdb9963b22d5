#include "BridgeClient/BridgeLink.h"

QCoro::Task<QJsonObject> BridgeLink::rpc(QString method, QJsonObject params, CancellationToken cancel)
{
    const QJsonObject body{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    co_return co_await request(QStringLiteral("/rpc"), body, std::nullopt, cancel);
}
