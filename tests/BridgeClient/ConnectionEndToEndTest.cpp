#include "BridgeClient/NetworkRecovery.h"
#include "BridgeClient/Remote.h"
#include "FakeNetworkPathMonitor.h"
#include "ManualClock.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
const QString retrying = QStringLiteral(" is offline or unavailable. Retrying automatically. ");
}

// The real client against the real stand-in bridge: connect, follow events, lose the bridge and get
// it back, and rebuild the connection after a network change.
class ConnectionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StandInBridge> m_bridge;
    std::unique_ptr<Remote> m_remote;
    QList<int> m_backOffAttempts;

    void startConnection()
    {
        QPointer<BridgeConnectionDriver> driver(m_remote->connectionDriver());
        detach([](QPointer<BridgeConnectionDriver> driver) -> QCoro::Task<void> {
            try {
                co_await requireAlive(driver)->start();
            } catch (const QuillmarError &) {
                // shown as the connection message; the driver keeps trying
            }
        }(driver));
    }

    // Starts a thread on the simulated agent and waits until its events have reached the client.
    void followAnEvent()
    {
        const auto before = m_remote->cursor();
        detach([](QPointer<Remote> remote) -> QCoro::Task<void> {
            co_await requireAlive(remote)->rpc(QStringLiteral("thread/start"), QJsonObject());
        }(m_remote.get()));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->cursor() > before, 15000);
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
        m_backOffAttempts.clear();
        m_bridge = std::make_unique<StandInBridge>();
        QVERIFY2(m_bridge->start(0, {QStringLiteral("--build"), QStringLiteral("62")}), qPrintable(m_bridge->output()));

        m_remote = std::make_unique<Remote>(QStringLiteral("pairing"));
        // The real back-off, twenty times faster.
        m_remote->connectionDelay = [this](int attempt) {
            m_backOffAttempts.append(attempt);
            return reconnectDelay(attempt) / 20;
        };
        m_remote->setEndpoint(m_bridge->endpoint());
        m_remote->setToken(m_bridge->token());
    }

    void cleanup()
    {
        m_remote.reset();
        m_bridge.reset();
    }

    void staysConnectedAcrossABridgeRestart()
    {
        startConnection();
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 10000);
        QCOMPARE(m_remote->bridgeBuild(), QStringLiteral("62"));
        QVERIFY(!m_remote->bridgeID().isEmpty());
        followAnEvent();

        // The bridge's agent may come up a moment after the bridge, so the first handshake can
        // already have backed off once: count the back-off of the outage only.
        m_backOffAttempts.clear();
        m_bridge->stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connectionMessage().contains(retrying), 15000);
        QVERIFY(!m_remote->connected());
        QTRY_VERIFY_WITH_TIMEOUT(m_backOffAttempts.size() >= 3, 15000);
        QCOMPARE(m_backOffAttempts.mid(0, 3), (QList<int>{1, 2, 3}));

        QVERIFY2(m_bridge->restart(), qPrintable(m_bridge->output()));
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 15000);
        QCOMPARE(m_remote->connectionMessage(), QString());
        followAnEvent();
    }

    void networkChangeReconnectsAfterOneSecond()
    {
        startConnection();
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 10000);

        auto monitor = std::make_unique<FakeNetworkPathMonitor>();
        auto *paths = monitor.get();
        ManualClock clock;
        NetworkRecovery recovery(std::move(monitor), &clock);
        QPointer<Remote> remote(m_remote.get());
        recovery.start([remote] {
            if (remote)
                remote->reconnect();
        });
        int announced = 0;
        connect(m_remote.get(), &Remote::connectionWorkingChanged, this, [&] {
            if (m_remote->connectionWorking())
                ++announced;
        });

        paths->feed(FakeNetworkPathMonitor::usable({{QStringLiteral("eth0"), 2}}));
        paths->feed(FakeNetworkPathMonitor::usable({{QStringLiteral("wlan0"), 3}}));
        QCOMPARE(clock.asked(), (QList<std::chrono::milliseconds>{std::chrono::seconds(1)}));
        // The recovery's clock stops just short of the second: the connection is not yet rebuilt.
        clock.advance(std::chrono::milliseconds(999));
        QCOMPARE(clock.sleeping(), 1);
        QCOMPARE(announced, 0);
        clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(announced, 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_remote->connected(), 10000);
        followAnEvent();
    }
};

QUILLMAR_TEST(ConnectionEndToEndTest)
#include "ConnectionEndToEndTest.moc"
