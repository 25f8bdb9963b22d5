// The pace of the event stream: whatever build a bridge says it is, a poll answered at once is followed by the
// next no sooner than the interval after it started, while a poll the bridge held is followed at once; and a
// bridge that reports a gap in every reply gets one recovery at a time. On a clock the test moves, so that no
// test waits on the wall clock.

#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::chrono::milliseconds)

class EventPollPaceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::unique_ptr<ManualClock> clock;

    // A connecting client of a bridge of this build that answers every poll with `events`.
    void connect(const QString &build, const FakeBridge::Reply &events)
    {
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 1}, {"build", build}}));
        bridge->route("GET", QStringLiteral("/events"), events);
        // A project refresh that fails is retried with every reply; this one succeeds.
        bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({{"projects", QJsonArray()}}));
        remote = clientOf(*bridge);
        remote->eventPollTiming.clock = clock.get();
        startConnecting(remote.get());
    }

    // Moves the clock a second at a time for a minute, each time until the next poll waits its turn.
    void runAMinute()
    {
        for (int second = 0; second < 60; ++second) {
            clock->advance(1s);
            QTRY_COMPARE_WITH_TIMEOUT(clock->sleeping(), 1, 120'000);
        }
    }

    int otherRequests() const { return int(bridge->requests().size()) - bridge->count(QStringLiteral("/events")); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        clock = std::make_unique<ManualClock>();
    }

    void cleanup()
    {
        if (remote)
            remote->resetConnection();
        remote.reset();
        bridge.reset();
    }

    void aBridgeThatAnswersAtOnceIsPolledOnceASecond_data()
    {
        QTest::addColumn<QString>("build");
        QTest::newRow("long-poll build") << QStringLiteral("62");
        QTest::newRow("older build") << QStringLiteral("55");
        QTest::newRow("build without a number") << QStringLiteral("dev");
    }

    void aBridgeThatAnswersAtOnceIsPolledOnceASecond()
    {
        QFETCH(QString, build);
        connect(build, FakeBridge::Reply::json({{"cursor", 1}}));
        // The first poll of the connection goes at once; the next waits its turn.
        QTRY_COMPARE_WITH_TIMEOUT(clock->sleeping(), 1, 120'000);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        QCOMPARE(clock->asked().first(), 1000ms);
        QVERIFY(remote->connected());

        clock->advance(999ms);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        clock->advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(clock->asked().size(), 2, 120'000);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 2);
        QCOMPARE(bridge->requests(QStringLiteral("/events")).last().target.section(QLatin1Char('&'), 0, 0),
                 QStringLiteral("/events?after=1"));

        runAMinute();
        QCOMPARE(bridge->count(QStringLiteral("/events")), 62);
        // Nothing else is asked with every poll: the handshake, the library load, a project refresh and the
        // queue's syncs of its own.
        QVERIFY2(otherRequests() <= 30, qPrintable(QString::number(otherRequests())));
    }

    void aHeldPollIsFollowedWithoutAnExtraWait_data()
    {
        QTest::addColumn<std::chrono::milliseconds>("heldFor");
        QTest::addColumn<std::chrono::milliseconds>("wait");
        QTest::newRow("answered at once") << 0ms << 1000ms;
        QTest::newRow("held for part of the interval") << 300ms << 700ms;
        QTest::newRow("held for the interval") << 1000ms << 0ms;
        QTest::newRow("held for the bridge's wait") << 10'000ms << 0ms;
        QTest::newRow("clock set back meanwhile") << std::chrono::milliseconds(-3'600'000) << 1000ms;
    }

    void aHeldPollIsFollowedWithoutAnExtraWait()
    {
        QFETCH(std::chrono::milliseconds, heldFor);
        QFETCH(std::chrono::milliseconds, wait);
        auto held = FakeBridge::Reply::json({{"cursor", 1}});
        held.hold = true;
        connect(QStringLiteral("62"), held);
        QTRY_COMPARE_WITH_TIMEOUT(bridge->heldCount(), 1, 120'000);
        clock->advance(heldFor);
        bridge->release();

        if (wait == 0ms) {
            QTRY_COMPARE_WITH_TIMEOUT(bridge->count(QStringLiteral("/events")), 2, 120'000);
            QVERIFY(clock->asked().isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(clock->sleeping(), 1, 120'000);
        QCOMPARE(clock->asked(), QList<std::chrono::milliseconds>{wait});
        clock->advance(wait - 1ms);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        clock->advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(bridge->count(QStringLiteral("/events")), 2, 120'000);
    }

    void aGapInEveryReplyRunsOneRecoveryAtATime()
    {
        connect(QStringLiteral("62"), FakeBridge::Reply::json({{"cursor", 1}}));
        QTRY_COMPARE_WITH_TIMEOUT(clock->sleeping(), 1, 120'000);
        // The library load reads the approvals too; it is done before the gaps start.
        QTRY_VERIFY_WITH_TIMEOUT(remote->libraryLoader().isFinished(), 120'000);
        auto approvals = FakeBridge::Reply::json({{"threads", QJsonArray()}});
        approvals.hold = true;
        bridge->route("GET", QStringLiteral("/chat-approvals"), approvals);
        bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::json({{"cursor", 1}, {"gap", true}}));
        const int before = bridge->count(QStringLiteral("/chat-approvals"));
        const auto recoveries = [&] { return bridge->count(QStringLiteral("/chat-approvals")) - before; };

        runAMinute();
        QCOMPARE(bridge->count(QStringLiteral("/events")), 61);
        // Sixty replies reported a gap: one recovery is under way, and it owes one more pass.
        QCOMPARE(recoveries(), 1);
        QVERIFY(!remote->gapRecovery().isFinished());

        bridge->release();
        QTRY_COMPARE_WITH_TIMEOUT(recoveries(), 2, 120'000);
        bridge->release();
        QTRY_VERIFY_WITH_TIMEOUT(remote->gapRecovery().isFinished(), 120'000);
        QCOMPARE(recoveries(), 2);
    }
};

QUILLMAR_TEST(EventPollPaceTest)
#include "EventPollPaceTest.moc"
