#include "AgentTurn.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "Core/Clock.h"
#include "Platform/UserDefaults.h"
#include "RelayFixture.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

namespace {
constexpr int generous = 120000;
} // namespace

// A client that reaches the stand-in bridge only through the relay, on a real PostgreSQL relay server:
// one computer hosts the bridge, another (the same person, signed in as the same role) finds it, connects,
// loads its library and follows a turn of its simulated agent.
class RelayEndToEndTest : public QObject
{
    Q_OBJECT

private:
    RelayFixture m_relay;

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }
    void cleanup() { m_relay.cleanup(); }
    void cleanupTestCase() { m_relay.stop(); }

    void aClientFollowsATurnThroughTheRelayServer()
    {
        // The host computer: its own connection to the relay server, in front of its bridge.
        if (!m_relay.startHostedBridge(generous))
            return;
        auto &host = m_relay.host();
        QCOMPARE(host.status(), CloudHostText::connected);

        // The other computer: a client whose only way to the bridge is the relay server; the user agrees
        // to it below.
        RelayFixture::routeClients(m_relay.settings(), false);
        Remote remote(QStringLiteral("laptop"));
        RelayFixture::quicken(remote);
        remote.setEndpoint(QStringLiteral("https://studio.tail1234.ts.net:8443"));
        CloudConnectionModel connection(&remote);
        connection.setConsent(true);
        QVERIFY(runToEnd(connection.searchHosts()).finished);
        QCOMPARE(connection.message(), QString());
        QCOMPARE(connection.hosts().size(), 1);
        const auto found = connection.hosts().first();
        QCOMPARE(found.id, host.hostID());

        connection.connectThrough(found);
        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), generous);
        QCOMPARE(remote.endpoint(), QStringLiteral("icloud://") + host.hostID());
        QCOMPARE(remote.bridgeID().toLower(), host.hostID());
        QCOMPARE(connection.relayStatus(), QStringLiteral("Connected through the relay"));
        // The library came through the relay.
        QTRY_VERIFY_WITH_TIMEOUT(remote.usage().usage().contains(QLatin1String("simulated")), generous);

        wait(remote.chats().startThread());
        const QString thread = remote.chats().selected()->id;
        QVERIFY(!thread.isEmpty());
        wait(say(&remote, thread, QStringLiteral("hello through the relay")));
        QTRY_COMPARE_WITH_TIMEOUT(codexText(remote.chats().entries()),
                                  QStringLiteral("Simulated agent here. You said: hello through the relay"), generous);
        QTRY_VERIFY_WITH_TIMEOUT(!remote.chats().runningChatIDs().contains(thread), generous);
        QVERIFY(host.running());
    }
};

QUILLMAR_TEST(RelayEndToEndTest)
#include "RelayEndToEndTest.moc"
