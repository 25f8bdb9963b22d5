// A poll's reply is read off the main thread when it is large and its events are applied in slices with the
// event loop running between them: in order, with the cursor moving only once every event is applied, and
// stopping cleanly when the poll is cancelled or its client goes.

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/EventsReply.h"
#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
const QString tick = QStringLiteral("test/tick");

// A reply of `count` numbered events, one pending request and a gap, moving the cursor to `cursor`.
QJsonObject ticks(int count, qint64 cursor)
{
    QJsonArray events;
    for (int index = 0; index < count; ++index) {
        events.append(QJsonObject{{"at", 1760000000.0 + index},
                                  {"message", QJsonObject{{"method", tick}, {"params", QJsonObject{{"n", index}}}}}});
    }
    return {
        {"cursor", cursor}, {"events", events}, {"pending", QJsonArray{QJsonObject{{"id", 1}}}}, {"bridgeBuild", "63"}};
}

QList<int> numbers(int count)
{
    QList<int> list;
    for (int index = 0; index < count; ++index)
        list.append(index);
    return list;
}
} // namespace

class EventsReplySlicesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    // The events the client applied, by number, and the cursor it held at each.
    QList<int> seen;
    QList<qint64> cursorsSeen;
    std::function<void(int)> onTick;

    void makeClient()
    {
        remote = clientOf(*bridge);
        remote->onEvent(tick, EventStage::Apply, [this](const BridgeEvent &event) {
            const int number = event.params.value(u"n").toInt();
            seen.append(number);
            cursorsSeen.append(remote->cursor());
            if (onTick)
                onTick(number);
        });
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 5}, {"build", "62"}}));
        seen.clear();
        cursorsSeen.clear();
        onTick = nullptr;
        makeClient();
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void aPollReplyIsAppliedWholeAndInOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("listWithANonObject");
        // 6,000 events make a body well past the size that is parsed on a worker.
        QTest::newRow("small reply, read where it arrives") << 10 << false;
        QTest::newRow("large reply, read on a worker") << 6000 << false;
        QTest::newRow("small reply with a list that is not all objects") << 10 << true;
        QTest::newRow("large reply with a list that is not all objects") << 6000 << true;
    }

    void aPollReplyIsAppliedWholeAndInOrder()
    {
        QFETCH(int, count);
        QFETCH(bool, listWithANonObject);
        auto reply = ticks(count, 9000);
        if (listWithANonObject) {
            auto events = reply.value(u"events").toArray();
            events.append(QStringLiteral("not an event"));
            reply.insert(QStringLiteral("events"), events);
        }
        const auto body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        QCOMPARE(body.size() > backgroundParseThreshold, count > 100);
        bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::bytes(body));
        // Every event in a slice of its own: the loop returns to the event loop between any two.
        remote->eventPollTiming.applySlice = 0ms;
        int seenWhenTheLoopRan = -1;
        onTick = [&](int number) {
            if (number == 0)
                QTimer::singleShot(0, remote.get(), [&] { seenWhenTheLoopRan = int(seen.size()); });
        };

        QVERIFY(runToEnd(remote->handshake()).value);
        QCOMPARE(remote->cursor(), 5);
        QVERIFY(runToEnd(remote->pollEvents(true), 10min).value);

        QCOMPARE(remote->cursor(), 9000);
        QCOMPARE(remote->approvals().pending().size(), 1);
        QCOMPARE(remote->bridgeBuild(), QStringLiteral("63"));
        if (listWithANonObject) {
            QVERIFY(seen.isEmpty());
            return;
        }
        QCOMPARE(seen, numbers(count));
        // The cursor moved only after the last event.
        QCOMPARE(cursorsSeen, QList<qint64>(count, 5));
        if (count > 1) {
            QVERIFY(seenWhenTheLoopRan >= 1);
            QVERIFY(seenWhenTheLoopRan < count);
        }
    }

    void aReplyWithinOneSliceIsAppliedInOneStep()
    {
        // The default slice holds a handful of events with time to spare, however loaded the machine.
        remote->eventPollTiming.applySlice = 10min;
        bool loopRan = false;
        onTick = [&](int number) {
            if (number == 0)
                QTimer::singleShot(0, remote.get(), [&] { loopRan = true; });
        };
        const auto task = startTask(remote->applyEventsReplyInSlices(EventsReply(ticks(20, 40))));
        // Nothing waited: the reply is applied when the call returns, before the event loop runs again.
        QVERIFY(task->finished);
        QVERIFY(task->value);
        QCOMPARE(seen, numbers(20));
        QCOMPARE(remote->cursor(), 40);
        QVERIFY(!loopRan);
    }

    void anApplyStoppedMidwayKeepsTheCursor_data()
    {
        QTest::addColumn<bool>("clientGoes");
        QTest::newRow("poll cancelled") << false;
        QTest::newRow("client removed") << true;
    }

    void anApplyStoppedMidwayKeepsTheCursor()
    {
        QFETCH(bool, clientGoes);
        remote->eventPollTiming.applySlice = 0ms;
        CancellationToken cancel;
        auto reply = ticks(50, 80);
        reply.insert(QStringLiteral("gap"), true);
        onTick = [&](int number) {
            if (number != 9)
                return;
            if (clientGoes)
                QTimer::singleShot(0, [&] { remote.reset(); });
            else
                cancel.cancel();
        };

        const auto outcome = runToEnd(remote->applyEventsReplyInSlices(EventsReply(reply), cancel));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.cancelled);
        // Every event up to where it stopped, none after it.
        QCOMPARE(seen, numbers(10));
        if (clientGoes)
            return;
        // Nothing of the reply's end: the next poll asks from the old cursor and fetches the rest again.
        QCOMPARE(remote->cursor(), 0);
        QCOMPARE(remote->bridgeBuild(), QStringLiteral("\u2014"));
        QVERIFY(remote->gapRecovery().isFinished());
        QCOMPARE(bridge->count(QStringLiteral("/chat-approvals")), 0);
    }
};

QUILLMAR_TEST(EventsReplySlicesTest)
#include "EventsReplySlicesTest.moc"
