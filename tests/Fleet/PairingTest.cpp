#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Fleet/RemotePairing.h"
#include "FleetRunner.h"
#include "FleetTestSupport.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTest>

using FleetTest::run;
using FleetTest::serveConnection;

namespace {
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class PairingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void startPairingPublishesTheCodeAndItsExpiry_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("lifetime");

        QTest::newRow("six digits for 300 seconds")
            << parse(R"({"code":"482913","expiresIn":300})") << "482913" << 300.0;
        QTest::newRow("no lifetime is 180 seconds") << parse(R"({"code":"482913"})") << "482913" << 180.0;
        QTest::newRow("a lifetime as text is 180 seconds")
            << parse(R"({"code":"1","expiresIn":"300"})") << "1" << 180.0;
        QTest::newRow("a fractional lifetime") << parse(R"({"code":"482913","expiresIn":90.5})") << "482913" << 90.5;
        QTest::newRow("zero expires at once") << parse(R"({"code":"482913","expiresIn":0})") << "482913" << 0.0;
        QTest::newRow("an absurd lifetime is held to a year")
            << parse(R"({"code":"482913","expiresIn":1e300})") << "482913" << 365.0 * 24 * 3600;
    }

    void startPairingPublishesTheCodeAndItsExpiry()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, code);
        QFETCH(double, lifetime);

        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/start"), FakeBridge::Reply::json(reply));
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(QStringLiteral("local-token"));

        const auto before = QDateTime::currentDateTimeUtc();
        VERIFY_SUCCEEDS(startPairing(&remote));
        const auto after = QDateTime::currentDateTimeUtc();
        QCOMPARE(remote.pairingCode(), code);
        QVERIFY(remote.pairingExpires() >= before.addMSecs(qint64(lifetime * 1000)));
        QVERIFY(remote.pairingExpires() <= after.addMSecs(qint64(lifetime * 1000)));

        const auto request = bridge.requests(QStringLiteral("/pair/start")).first();
        QCOMPARE(request.json(), QJsonObject());
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer local-token"));
    }

    void aFailedOrEmptyStartKeepsTheEarlierCode_data()
    {
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<QString>("message");

        QTest::newRow("refused") << FakeBridge::Reply::error(
                                        403, "Pairing codes can only be made on the computer that runs the bridge.")
                                 << "Pairing codes can only be made on the computer that runs the bridge.";
        QTest::newRow("a numeric code")
            << FakeBridge::Reply::json(parse(R"({"code":482913,"expiresIn":300})"))
            << "The bridge did not return a pairing code. Update the bridge, then generate a new code.";
        QTest::newRow("no code") << FakeBridge::Reply::json({})
                                 << "The bridge did not return a pairing code. Update the bridge, then "
                                    "generate a new code.";
    }

    void aFailedOrEmptyStartKeepsTheEarlierCode()
    {
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(QString, message);

        FakeBridge bridge;
        bridge.routeOnce("POST", QStringLiteral("/pair/start"),
                         FakeBridge::Reply::json(parse(R"({"code":"111111","expiresIn":120})")));
        bridge.route("POST", QStringLiteral("/pair/start"), reply);
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(bridge.endpoint());
        VERIFY_SUCCEEDS(startPairing(&remote));
        const auto expires = remote.pairingExpires();

        QCOMPARE(run(startPairing(&remote)), message);
        QCOMPARE(remote.pairingCode(), QStringLiteral("111111"));
        QCOMPARE(remote.pairingExpires(), expires);
    }

    void redeemingNeverSendsTheOldToken()
    {
        FakeBridge bridge;
        serveConnection(bridge);
        bridge.route("POST", QStringLiteral("/pair/redeem"), FakeBridge::Reply::json({{"token", "fresh-token"}}));
        Remote remote(QStringLiteral("second"), false);
        remote.setToken(QStringLiteral("token-of-another-bridge"));
        remote.setEndpoint(bridge.endpoint());

        VERIFY_SUCCEEDS(redeemPairingCode(&remote, QStringLiteral("482913")));
        const auto redeem = bridge.requests(QStringLiteral("/pair/redeem")).first();
        QCOMPARE(redeem.json(), parse(R"({"code":"482913"})"));
        QVERIFY(!redeem.body.contains("token-of-another-bridge"));
        QVERIFY(!redeem.headers.contains("authorization"));

        QCOMPARE(remote.token(), QStringLiteral("fresh-token"));
        QVERIFY(remote.connected());
        QCOMPARE(bridge.requests(QStringLiteral("/health")).first().header("Authorization"),
                 QByteArray("Bearer fresh-token"));
        QCOMPARE(readKeychainItem(QStringLiteral("second")), QStringLiteral("fresh-token"));
    }

    void aFailedRedeemChangesNothing_data()
    {
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<QString>("message");

        QTest::newRow("a rejected code") << FakeBridge::Reply::error(401, "That pairing code is not valid.")
                                         << "That pairing code is not valid.";
        QTest::newRow("a reply without a token")
            << FakeBridge::Reply::json({})
            << "The bridge accepted the code but sent no access token. Generate a new pairing code and try again.";
        QTest::newRow("an empty token")
            << FakeBridge::Reply::json({{"token", ""}})
            << "The bridge accepted the code but sent no access token. Generate a new pairing code and try again.";
    }

    void aFailedRedeemChangesNothing()
    {
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(QString, message);

        FakeBridge bridge;
        serveConnection(bridge);
        bridge.route("POST", QStringLiteral("/pair/redeem"), reply);
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(QStringLiteral("kept"));

        QCOMPARE(run(redeemPairingCode(&remote, QStringLiteral("000000"))), message);
        QCOMPARE(remote.token(), QStringLiteral("kept"));
        QCOMPARE(bridge.count(QStringLiteral("/health")), 0);
        QVERIFY(!remote.connected());
    }

    void aRedeemedTokenThatTheBridgeRefusesFailsTheConnection()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/redeem"), FakeBridge::Reply::json({{"token", "t"}}));
        bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"online", false}}));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());

        QCOMPARE(run(redeemPairingCode(&remote, QStringLiteral("123456"))),
                 QStringLiteral("The bridge is reachable but its Codex service is offline."));
        // The token stays, and the driver keeps trying with it.
        QCOMPARE(remote.token(), QStringLiteral("t"));
        QVERIFY(remote.connectionDriver()->isWanted());
        remote.resetConnection();
    }

    void savingBridgeSettingsTakesTheBridgesAnswer_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("closeWhenIdle");

        QTest::newRow("an empty answer") << QJsonObject() << "" << true;
        QTest::newRow("name and flag") << parse(R"({"name":"Studio","closeCodexWhenIdle":false})") << "Studio" << false;
        QTest::newRow("mistyped values") << parse(R"({"name":5,"closeCodexWhenIdle":0})") << "" << true;
    }

    void savingBridgeSettingsTakesTheBridgesAnswer()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, name);
        QFETCH(bool, closeWhenIdle);

        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/settings"), FakeBridge::Reply::json(reply));
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(bridge.endpoint());
        remote.setMachineName(QStringLiteral("Typed name"));
        remote.setCloseCodexWhenIdle(false);

        VERIFY_SUCCEEDS(saveBridgeSettings(&remote));
        QCOMPARE(bridge.requests(QStringLiteral("/settings")).first().json(),
                 parse(R"({"name":"Typed name","closeCodexWhenIdle":false})"));
        QCOMPARE(remote.machineName(), name);
        QCOMPARE(remote.closeCodexWhenIdle(), closeWhenIdle);
    }

    void aFailedSaveKeepsTheEditedValues()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/settings"), FakeBridge::Reply::error(500, "The bridge is busy."));
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(bridge.endpoint());
        remote.setMachineName(QStringLiteral("Typed name"));
        QCOMPARE(run(saveBridgeSettings(&remote)), QStringLiteral("The bridge is busy."));
        QCOMPARE(remote.machineName(), QStringLiteral("Typed name"));
    }

    void aCodeFromOneClientPairsAnother()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));

        // The host side connects first, which also waits for the bridge's agent to come online.
        Remote host(QStringLiteral("pairing"), false);
        host.connectionDelay = [](int) { return 0.1; };
        host.setEndpoint(bridge.endpoint());
        host.setToken(bridge.token());
        startConnecting(&host);
        QTRY_VERIFY_WITH_TIMEOUT(host.connected(), 30000);
        VERIFY_SUCCEEDS(startPairing(&host));
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(host.pairingCode()).hasMatch(),
                 qPrintable(host.pairingCode()));
        QVERIFY(host.pairingExpires() > QDateTime::currentDateTimeUtc());

        Remote device(QStringLiteral("device"), false);
        device.setEndpoint(bridge.endpoint());
        VERIFY_SUCCEEDS(redeemPairingCode(&device, host.pairingCode()));
        QVERIFY(device.connected());
        QVERIFY(!device.token().isEmpty());
        QVERIFY(device.token() != bridge.token());
        QCOMPARE(readKeychainItem(QStringLiteral("device")), device.token());
        QVERIFY(!device.bridgeID().isEmpty());

        // A code is good for one device only.
        Remote third(QStringLiteral("third"), false);
        third.setEndpoint(bridge.endpoint());
        QVERIFY(run(redeemPairingCode(&third, host.pairingCode())).has_value());
        QVERIFY(third.token().isEmpty());
        device.resetConnection();
        host.resetConnection();
    }
};

QUILLMAR_TEST(PairingTest)
#include "PairingTest.moc"
