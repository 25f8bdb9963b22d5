#include "LocalHost/FleetLocalBridge.h"

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "LocalHostFixtures.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace LocalHostFixtures;

namespace {
const QString localToken = QStringLiteral("local-token");

// A fleet of one profile per endpoint; a non-empty token marks the profile as paired.
std::unique_ptr<BridgeFleet> fleetOf(const QStringList &endpoints, const QStringList &tokens)
{
    QList<BridgeProfile> profiles;
    for (int slot = 0; slot < endpoints.size(); ++slot) {
        const auto id = slot == 0 ? QStringLiteral("pairing") : QStringLiteral("M%1").arg(slot);
        profiles.append({id, QStringLiteral("Machine %1").arg(slot + 1), endpoints.at(slot), slot});
    }
    UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));
    auto fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
    for (int slot = 0; slot < endpoints.size(); ++slot) {
        auto *client = fleet->session(fleet->profiles().at(slot).id);
        client->setEndpoint(endpoints.at(slot));
        client->setToken(tokens.at(slot));
    }
    return fleet;
}
} // namespace

// Pairing this computer's freshly installed bridge into the fleet: which profile takes it.
class FleetLocalBridgeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theLocalBridgeGoesToItsProfile_data()
    {
        QTest::addColumn<QStringList>("endpoints");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<int>("adopted"); // -1: the fleet is full
        QTest::addColumn<int>("profiles");

        QTest::newRow("an unpaired first profile") << QStringList{"https://"} << QStringList{""} << 0 << 1;
        QTest::newRow("the profile on the default local address")
            << QStringList{"https://studio.ts.net", "http://127.0.0.1:19876"} << QStringList{"t0", ""} << 1 << 2;
        QTest::newRow("three paired machines gain a fourth")
            << QStringList{"https://a.ts.net", "https://b.ts.net", "https://c.ts.net"} << QStringList{"t0", "t1", "t2"}
            << 3 << 4;
        QTest::newRow("five paired machines stay as they are")
            << QStringList{"https://a.ts.net", "https://b.ts.net", "https://c.ts.net", "https://d.ts.net",
                           "https://e.ts.net"}
            << QStringList{"t0", "t1", "t2", "t3", "t4"} << -1 << 5;
    }

    void theLocalBridgeGoesToItsProfile()
    {
        QFETCH(QStringList, endpoints);
        QFETCH(QStringList, tokens);
        QFETCH(int, adopted);
        QFETCH(int, profiles);
        FakeBridge bridge;
        auto health = healthReply();
        health.insert(QStringLiteral("online"), true);
        bridge.serveConnection(health);
        auto fleet = fleetOf(endpoints, tokens);

        const auto outcome = finish(pairLocalBridge(fleet.get(), bridge.endpoint(), localToken));
        QVERIFY2(!outcome.failure, qPrintable(outcome.failureText()));
        QCOMPARE(fleet->profiles().size(), profiles);
        if (adopted < 0) {
            QCOMPARE(outcome.value, LocalPairingOutcome::FleetFull);
            for (int slot = 0; slot < endpoints.size(); ++slot)
                QCOMPARE(fleet->session(fleet->profiles().at(slot).id)->endpoint(), endpoints.at(slot));
            QCOMPARE(bridge.count(QStringLiteral("/health")), 0);
            return;
        }
        QCOMPARE(outcome.value, LocalPairingOutcome::Connected);
        auto *client = fleet->session(fleet->profiles().at(adopted).id);
        QCOMPARE(client->endpoint(), bridge.endpoint());
        QCOMPARE(client->token(), localToken);
        QVERIFY(client->connected());
        QCOMPARE(bridge.requests(QStringLiteral("/health")).first().header("Authorization"),
                 QByteArray("Bearer ") + localToken.toUtf8());
        client->resetConnection();
    }

    // The first connection attempt's failure reaches the installer; the profile keeps the bridge.
    void aRefusedFirstConnectionIsThrown()
    {
        FakeBridge bridge;
        bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(401, "Wrong pairing token."));
        auto fleet = fleetOf({QStringLiteral("https://")}, {QString()});

        const auto outcome = finish(pairLocalBridge(fleet.get(), bridge.endpoint(), localToken));
        QVERIFY(outcome.failure);
        auto *client = fleet->session(QStringLiteral("pairing"));
        QCOMPARE(client->endpoint(), bridge.endpoint());
        QCOMPARE(client->token(), localToken);
        client->resetConnection();
    }
};

QUILLMAR_TEST(FleetLocalBridgeTest)
#include "FleetLocalBridgeTest.moc"
