#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "ChangeSpy.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString offlinePrefix = QStringLiteral("This computer is offline or unavailable. Retrying automatically. ");

FakeBridge::Reply health(int sequence)
{
    return FakeBridge::Reply::json(
        {{"online", true}, {"sequence", sequence}, {"eventEpoch", "e1"}, {"build", "62"}, {"bridgeID", "bridge-1"}});
}

// A long poll that the bridge holds until the test releases it.
FakeBridge::Reply heldPoll(int cursor)
{
    auto reply = FakeBridge::Reply::json({{"cursor", cursor}});
    reply.hold = true;
    return reply;
}
} // namespace

class ConnectionControlTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBridge> m_bridge;
    std::unique_ptr<Remote> m_remote;
    QList<int> m_backOffAttempts;

    // A client of the fake bridge whose back-off is a few milliseconds, recording each attempt.
    Remote &client()
    {
        m_remote = std::make_unique<Remote>(QStringLiteral("pairing"));
        m_remote->connectionDelay = [this](int attempt) {
            m_backOffAttempts.append(attempt);
            return 0.01;
        };
        m_remote->setEndpoint(m_bridge->endpoint());
        m_remote->setToken(QStringLiteral("secret"));
        return *m_remote;
    }

    void start(Remote &remote)
    {
        auto *driver = remote.connectionDriver();
        detach([](QPointer<BridgeConnectionDriver> driver) -> QCoro::Task<void> {
            try {
                co_await requireAlive(driver)->start();
            } catch (const QuillmarError &) {
                // the driver shows it and keeps trying
            }
        }(driver));
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_bridge = std::make_unique<FakeBridge>();
        m_backOffAttempts.clear();
    }

    void cleanup()
    {
        m_remote.reset();
        m_bridge.reset();
    }

    void initialConnectionState()
    {
        Remote fresh(QStringLiteral("second"));
        QCOMPARE(fresh.endpoint(), QStringLiteral("http://127.0.0.1:19876"));
        QCOMPARE(fresh.token(), QString());
        QCOMPARE(fresh.bridgeBuild(), QStringLiteral("\u2014"));
        QCOMPARE(fresh.cursor(), 0);
        QVERIFY(!fresh.connected());

        UserDefaults::standard().setString(QStringLiteral("endpoint"), QStringLiteral("https://mac.tail1.ts.net"));
        saveKeychainItem(QStringLiteral("first-token"), QStringLiteral("pairing"));
        // The first profile's token is its own; another profile without an item of its own has none.
        Remote restored(QStringLiteral("pairing"));
        QCOMPARE(restored.endpoint(), QStringLiteral("https://mac.tail1.ts.net"));
        QCOMPARE(restored.token(), QStringLiteral("first-token"));
        QCOMPARE(Remote(QStringLiteral("second")).token(), QString());
    }

    void connectsFollowsAndRecoversFromAnOutage()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(10));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(10));
        auto &remote = client();
        start(remote);
        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), 5000);
        QCOMPARE(remote.connectionMessage(), QString());
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QCOMPARE(m_bridge->requests(QStringLiteral("/events")).last().target,
                 QStringLiteral("/events?after=10&snapshot=1&compact=1&wait=10"));

        // The bridge goes away: one silent handshake fails, then the offline sentence and the back-off.
        m_bridge->stop();
        QTRY_VERIFY_WITH_TIMEOUT(remote.connectionMessage().startsWith(offlinePrefix), 5000);
        QVERIFY(!remote.connected());
        QTRY_VERIFY_WITH_TIMEOUT(m_backOffAttempts.size() >= 3, 5000);
        QCOMPARE(m_backOffAttempts.mid(0, 3), (QList<int>{1, 2, 3}));

        // It comes back: the client returns on its own and resumes from where it was.
        QVERIFY(m_bridge->resume());
        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), 5000);
        QCOMPARE(remote.connectionMessage(), QString());
        QTRY_VERIFY(m_bridge->heldCount() >= 1);
        QCOMPARE(m_bridge->requests(QStringLiteral("/events")).last().target,
                 QStringLiteral("/events?after=10&snapshot=1&compact=1&wait=10"));
    }

    void refusedTokenShowsTheBridgesSentence()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(1));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(1));
        auto &remote = client();
        start(remote);
        QTRY_COMPARE(m_bridge->heldCount(), 1);

        const auto refusal =
            FakeBridge::Reply::error(401, QStringLiteral("This device is not paired with the bridge."));
        m_bridge->route("GET", QStringLiteral("/health"), refusal);
        m_bridge->route("GET", QStringLiteral("/events"), refusal);
        // The short back-off flips the line between retrying and connecting, so every line shown is kept.
        QStringList shown;
        connect(&remote, &Remote::connectionMessageChanged, this,
                [&shown, &remote] { shown.append(remote.connectionMessage()); });
        m_bridge->release();
        QTRY_VERIFY_WITH_TIMEOUT(
            shown.contains(offlinePrefix + QStringLiteral("This device is not paired with the bridge.")), 5000);
        disconnect(&remote, &Remote::connectionMessageChanged, this, nullptr);
    }

    void settingTheSameEndpointChangesNothing()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(1));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(1));
        auto &remote = client();
        start(remote);
        QTRY_VERIFY(remote.connected());
        ChangeSpy changes(remote);

        remote.setEndpoint(m_bridge->endpoint());
        QVERIFY(remote.connected());
        QCOMPARE(changes.count(), 0);
        QVERIFY(remote.connectionDriver()->isWanted());
    }

    void newEndpointDisconnectsUntilStarted()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(5));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(9));
        auto &remote = client();
        start(remote);
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QVERIFY(remote.connected());
        const auto healthChecks = m_bridge->count(QStringLiteral("/health"));

        remote.setEndpoint(m_bridge->endpoint() + QStringLiteral("/"));
        QVERIFY(!remote.connected());
        QCOMPARE(remote.connectionMessage(), QStringLiteral("Disconnected from this computer."));
        QVERIFY(!remote.connectionDriver()->isWanted());
        QVERIFY(!remote.hasHandshake());
        QCOMPARE(remote.serverEventEpoch(), QString());
        QCOMPARE(remote.cursor(), 5); // kept; the next handshake replaces it

        // The answer to the old connection's poll is dropped, and nothing is sent until a start.
        m_bridge->release();
        QTRY_COMPARE(m_bridge->heldCount(), 0);
        QCOMPARE(remote.cursor(), 5);
        QCOMPARE(remote.connectionMessage(), QStringLiteral("Disconnected from this computer."));
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), healthChecks);

        m_bridge->route("GET", QStringLiteral("/health"), health(2));
        start(remote);
        QTRY_VERIFY(remote.connected());
        QCOMPARE(remote.cursor(), 2);
    }

    void reconnectOfAnIdleClientOnlyReplacesTheEventSession()
    {
        auto &remote = client();
        auto *before = remote.eventSession();
        remote.reconnect();
        QVERIFY(remote.eventSession() != before);
        QVERIFY(!remote.connectionDriver()->isWanted());
        QVERIFY(!remote.connectionDriver()->hasLoop());
        QCOMPARE(m_bridge->requests().size(), 0);
    }

    void reconnectRebuildsAWantedConnection()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(3));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(3));
        auto &remote = client();
        start(remote);
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QVERIFY(remote.connected());
        auto *oldSession = remote.eventSession();
        QStringList messages;
        connect(&remote, &Remote::connectionMessageChanged, this,
                [&remote, &messages] { messages.append(remote.connectionMessage()); });

        remote.reconnect();
        QVERIFY(remote.eventSession() != oldSession);
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/health")), 2);
        QTRY_VERIFY(remote.connected());
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/events")), 2);
        QCOMPARE(m_bridge->requests(QStringLiteral("/events")).last().target,
                 QStringLiteral("/events?after=3&snapshot=1&compact=1&wait=10"));
        // Connecting, then connected: the aborted poll of the old session is never reported.
        QCOMPARE(messages, (QStringList{QStringLiteral("Connecting to this computer\u2026"), QString()}));
    }

    void destroyingAClientWithAPollInFlightIsQuiet()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(3));
        m_bridge->route("GET", QStringLiteral("/events"), heldPoll(3));
        auto &remote = client();
        start(remote);
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QPointer<BridgeConnectionDriver> driver(remote.connectionDriver());
        m_remote.reset();
        QVERIFY(!driver);
        m_bridge->release();
        // Nothing is left to resume into the destroyed client.
        QTRY_COMPARE(m_bridge->heldCount(), 0);
    }
};

QUILLMAR_TEST(ConnectionControlTest)
#include "ConnectionControlTest.moc"
