#include "StateTestSupport.h"

#include "Platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QTest>

namespace StateTest {

void serveConnection(FakeBridge &bridge, const QString &bridgeID, const QString &build)
{
    bridge.route("GET", QStringLiteral("/health"),
                 FakeBridge::Reply::json({{QStringLiteral("online"), true},
                                          {QStringLiteral("bridgeID"), bridgeID},
                                          {QStringLiteral("build"), build},
                                          {QStringLiteral("sequence"), 0},
                                          {QStringLiteral("eventEpoch"), QStringLiteral("epoch")}}));
    FakeBridge::Reply held = FakeBridge::Reply::json({{QStringLiteral("cursor"), 0}});
    held.hold = true;
    bridge.route("GET", QStringLiteral("/events"), held);
}

void routeRpc(FakeBridge &bridge, const QHash<QString, FakeBridge::Reply> &answers)
{
    bridge.route("POST", QStringLiteral("/rpc"), [answers](const FakeBridge::Request &request) {
        const auto method = request.json().value(QStringLiteral("method")).toString();
        return answers.value(method, FakeBridge::Reply::error(404, QStringLiteral("No method ") + method));
    });
}

void startConnection(Remote &remote)
{
    // Tests wait for a bridge that comes back in well under the real back-off.
    remote.connectionDelay = [](int) { return 0.2; };
    // The first attempt's failure is only reported; the driver goes on trying.
    detach(remote.connectionDriver()->start());
}

bool connectTo(Remote &remote, FakeBridge &bridge)
{
    remote.setEndpoint(bridge.endpoint());
    startConnection(remote);
    return QTest::qWaitFor([&] { return remote.connected(); }, 30000);
}

} // namespace StateTest
