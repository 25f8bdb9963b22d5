// The pace of the event stream against a bridge that cannot hold a poll open: a minimum interval
// between polls, on a clock the test moves, so that no test waits on the wall clock.

#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace std::chrono_literals;

class EventPollPaceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::unique_ptr<ManualClock> clock;

    // A connected client of a bridge of this build whose pauses the test holds.
    void connect(const QString &build)
    {
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 1}, {"build", build}}));
        bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::json({{"cursor", 1}}));
        remote = clientOf(*bridge);
        remote->eventPollTiming.clock = clock.get();
        startConnecting(remote.get());
    }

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

    void anOldBridgeIsPolledWithAPauseBetweenPolls()
    {
        connect(QStringLiteral("55"));
        // The first poll of the connection goes at once; the next waits its turn.
        QTRY_COMPARE(clock->asked().size(), 1);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        QCOMPARE(clock->asked().first(), 1000ms);
        QVERIFY(remote->connected());

        clock->advance(999ms);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        clock->advance(1ms);
        QTRY_COMPARE(clock->asked().size(), 2);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 2);
        QCOMPARE(bridge->requests(QStringLiteral("/events")).last().target, QStringLiteral("/events?after=1"));
    }

    void aLongPollingBridgeSetsThePaceItself()
    {
        connect(QStringLiteral("62"));
        // This fake answers long polls at once, so the loop runs as fast as it answers, with no pause.
        QTRY_VERIFY(bridge->count(QStringLiteral("/events")) >= 3);
        QVERIFY(clock->asked().isEmpty());
    }
};

QUILLMAR_TEST(EventPollPaceTest)
#include "EventPollPaceTest.moc"
