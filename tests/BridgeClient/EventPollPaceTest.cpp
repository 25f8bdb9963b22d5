// The pace of the event stream against a bridge that cannot hold a poll open: a minimum interval
// between polls, on an injected pause, so that no test waits on the clock.

#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
// Pauses the poll asks for, each held until the test lets it end.
struct Pauses
{
    QList<std::chrono::milliseconds> asked;
    QList<AsyncEvent> gates;

    void releaseAll()
    {
        for (const auto &gate : gates)
            gate.fire();
    }
};

QCoro::Task<void> startConnection(QPointer<BridgeConnectionDriver> driver)
{
    try {
        co_await requireAlive(driver)->start();
    } catch (...) {
        // The driver shows a failure as its state and keeps trying.
    }
}
} // namespace

class EventPollPaceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::shared_ptr<Pauses> pauses;

    // A connected client of a bridge of this build whose pauses the test holds.
    void connect(const QString &build)
    {
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 1}, {"build", build}}));
        bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::json({{"cursor", 1}}));
        remote = clientOf(*bridge);
        remote->eventPollTiming.pause = [pauses = pauses](std::chrono::milliseconds duration,
                                                          CancellationToken cancel) -> QCoro::Task<void> {
            pauses->asked.append(duration);
            AsyncEvent gate;
            pauses->gates.append(gate);
            co_await gate;
            cancel.checkCancellation();
        };
        startConnection(remote->connectionDriver());
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        pauses = std::make_shared<Pauses>();
    }

    void cleanup()
    {
        if (remote)
            remote->resetConnection();
        pauses->releaseAll();
        remote.reset();
        bridge.reset();
    }

    void anOldBridgeIsPolledWithAPauseBetweenPolls()
    {
        connect(QStringLiteral("55"));
        // The first poll of the connection goes at once; the next waits its turn.
        QTRY_COMPARE(pauses->asked.size(), 1);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 1);
        QCOMPARE(pauses->asked.first(), 1000ms);
        QVERIFY(remote->connected());

        pauses->gates.first().fire();
        QTRY_COMPARE(pauses->asked.size(), 2);
        QCOMPARE(bridge->count(QStringLiteral("/events")), 2);
        QCOMPARE(bridge->requests(QStringLiteral("/events")).last().target, QStringLiteral("/events?after=1"));
    }

    void aLongPollingBridgeSetsThePaceItself()
    {
        connect(QStringLiteral("62"));
        // This fake answers long polls at once, so the loop runs as fast as it answers, with no pause.
        QTRY_VERIFY(bridge->count(QStringLiteral("/events")) >= 3);
        QVERIFY(pauses->asked.isEmpty());
    }
};

QUILLMAR_TEST(EventPollPaceTest)
#include "EventPollPaceTest.moc"
