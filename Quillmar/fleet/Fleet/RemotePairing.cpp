#include "Fleet/RemotePairing.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudRelay.h"
#include "Core/Json.h"

#include <QDateTime>

namespace {
const QString redeemPath = QStringLiteral("/pair/redeem");
// A code lives this long when the bridge does not say.
constexpr double defaultCodeLifetime = 180;
// Lifetimes beyond a year are read as a year, so that no reply can overflow the clock.
constexpr double longestCodeLifetime = 365.0 * 24 * 3600;

// Sends the redeem request directly without the profile's current token: the address may just have
// been typed, and it must not receive the token of the bridge the profile used before.
QCoro::Task<QJsonObject> redeemDirectly(QPointer<Remote> remote, QJsonObject body)
{
    auto built = requireAlive(remote)->urlRequest(redeemPath, body);
    built.request.setRawHeader("Authorization", QByteArray());
    built.setTimeout(requestTimeout(redeemPath, body));
    const auto reply = co_await sendRequest(remote->session(), std::move(built), ReplyLimits(replyLimit(redeemPath)));
    co_return replyObject(reply);
}
} // namespace

QCoro::Task<void> startPairing(QPointer<Remote> remote)
{
    const auto reply = co_await requireAlive(remote)->request(QStringLiteral("/pair/start"), QJsonObject());
    auto *client = requireAlive(remote);
    const auto code = jsonString(reply, u"code").value_or(QString());
    if (code.isEmpty())
        throw bridgeError(QStringLiteral("The bridge did not return a pairing code. Update the bridge, then "
                                         "generate a new code."));
    client->setPairingCode(code);
    const auto now = QDateTime::currentDateTimeUtc();
    const auto lifetime = std::clamp(jsonDouble(reply, u"expiresIn").value_or(defaultCodeLifetime),
                                     -longestCodeLifetime, longestCodeLifetime);
    client->setPairingExpires(now.addMSecs(qint64(lifetime * 1000)));
}

QCoro::Task<void> redeemPairingCode(QPointer<Remote> remote, QString code)
{
    const QJsonObject body{{QStringLiteral("code"), code}};
    // The relay route never carries the token, so it needs no care.
    QJsonObject reply;
    if (cloudHostID(requireAlive(remote)->endpoint()))
        reply = co_await remote->request(redeemPath, body);
    else
        reply = co_await redeemDirectly(remote, body);
    auto *client = requireAlive(remote);
    const auto token = jsonString(reply, u"token").value_or(QString());
    if (token.isEmpty())
        throw bridgeError(QStringLiteral("The bridge accepted the code but sent no access token. Generate a new "
                                         "pairing code and try again."));
    client->setToken(token);
    co_await client->connectionDriver()->start();
}

QCoro::Task<void> saveBridgeSettings(QPointer<Remote> remote)
{
    auto *client = requireAlive(remote);
    const QJsonObject body{{QStringLiteral("name"), client->machineName()},
                           {QStringLiteral("closeCodexWhenIdle"), client->closeCodexWhenIdle()}};
    const auto reply = co_await client->request(QStringLiteral("/settings"), body);
    client = requireAlive(remote);
    client->setMachineName(jsonString(reply, u"name").value_or(QString()));
    client->setCloseCodexWhenIdle(jsonBool(reply, u"closeCodexWhenIdle").value_or(true));
}
