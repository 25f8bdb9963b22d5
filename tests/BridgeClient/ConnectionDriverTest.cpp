#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "ClientTestSupport.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
using State = BridgeConnectionDriver::State;

// One scripted step of a handshake or a poll: succeed, fail with a sentence, or wait until cancelled.
struct Step
{
    enum class Kind
    {
        Succeed,
        Fail,
        Hold
    } kind = Kind::Hold;
    QString text;
    static Step ok() { return {Kind::Succeed, {}}; }
    static Step fail(QString text) { return {Kind::Fail, std::move(text)}; }
};

// The owner's side of a driver: scripted operations, and a record of everything the driver did.
// The operations keep it alive, since a cancelled operation resumes after the test has ended.
class ScriptedOwner : public std::enable_shared_from_this<ScriptedOwner>
{
public:
    QList<Step> handshakes;
    QList<Step> polls; // an empty script holds the poll, so the loop idles
    int handshakeCount = 0;
    QList<bool> resyncs;
    QList<State> states;
    QList<int> delayedAttempts;
    int cancelledHandshakes = 0;
    int cancelledPolls = 0;
    double backOffSeconds = 0;

    std::unique_ptr<BridgeConnectionDriver> makeDriver()
    {
        auto self = shared_from_this();
        return std::make_unique<BridgeConnectionDriver>(
            [self](CancellationToken cancel) { return handshake(self, cancel); },
            [self](bool resync, CancellationToken cancel) { return poll(self, resync, cancel); },
            [this](const State &state) { states.append(state); },
            [this](int attempt) {
                delayedAttempts.append(attempt);
                return backOffSeconds;
            });
    }

    static QCoro::Task<void> handshake(std::shared_ptr<ScriptedOwner> owner, CancellationToken cancel)
    {
        ++owner->handshakeCount;
        const auto step = owner->handshakes.isEmpty() ? Step{} : owner->handshakes.takeFirst();
        try {
            co_await perform(step, cancel);
        } catch (const CancellationError &) {
            ++owner->cancelledHandshakes;
            throw;
        }
    }

    static QCoro::Task<void> poll(std::shared_ptr<ScriptedOwner> owner, bool resync, CancellationToken cancel)
    {
        owner->resyncs.append(resync);
        // Taken before the wait: GCC 12 mishandles a conditional temporary inside co_await.
        const auto step = owner->polls.isEmpty() ? Step{} : owner->polls.takeFirst();
        try {
            co_await perform(step, cancel);
        } catch (const CancellationError &) {
            ++owner->cancelledPolls;
            throw;
        }
    }

private:
    static QCoro::Task<void> perform(Step step, CancellationToken cancel)
    {
        // Every step waits once, as the network does.
        co_await sleepFor(std::chrono::milliseconds(1), cancel);
        switch (step.kind) {
        case Step::Kind::Succeed:
            co_return;
        case Step::Kind::Fail:
            throw bridgeError(step.text);
        case Step::Kind::Hold:
            co_await sleepFor(std::chrono::hours(1), cancel);
        }
    }
};

QString describe(const QList<State> &states)
{
    QStringList names;
    for (const auto &state : states) {
        switch (state.kind) {
        case State::Kind::Connecting:
            names << QStringLiteral("connecting");
            break;
        case State::Kind::Connected:
            names << QStringLiteral("connected");
            break;
        case State::Kind::Disconnected:
            names << QStringLiteral("disconnected");
            break;
        case State::Kind::Reconnecting:
            names << QStringLiteral("reconnecting: ") + state.text;
            break;
        }
    }
    return names.join(QStringLiteral(" | "));
}

// The delays the driver asked for, as the client's back-off turns them into seconds.
QList<double> backOff(const QList<int> &attempts)
{
    QList<double> seconds;
    for (int attempt : attempts)
        seconds << reconnectDelay(attempt);
    return seconds;
}
} // namespace

class ConnectionDriverTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconnectDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("seconds");
        QTest::newRow("below one") << -3 << 2.0;
        QTest::newRow("zero") << 0 << 2.0;
        QTest::newRow("first") << 1 << 2.0;
        QTest::newRow("second") << 2 << 4.0;
        QTest::newRow("third") << 3 << 8.0;
        QTest::newRow("fourth") << 4 << 16.0;
        QTest::newRow("fifth is cut to thirty") << 5 << 30.0;
        QTest::newRow("far later") << 1000 << 30.0;
    }

    void reconnectDelays()
    {
        QFETCH(int, attempt);
        QFETCH(double, seconds);
        QCOMPARE(reconnectDelay(attempt), seconds);
    }

    void failingFirstHandshakeBacksOffAndKeepsTrying()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        for (const char *text : {"A", "B", "C", "D", "E", "F"})
            owner->handshakes << Step::fail(QString::fromLatin1(text));
        owner->handshakes << Step::ok();
        auto driver = owner->makeDriver();

        const auto first = runToEnd(driver->start());
        QVERIFY(first.error);
        QCOMPARE(first.error->localizedDescription(), QStringLiteral("A"));
        QVERIFY(driver->hasLoop());

        QTRY_VERIFY_WITH_TIMEOUT(driver->isHealthy(), 10000);
        QCOMPARE(describe(owner->states),
                 QStringLiteral("connecting | reconnecting: A | connecting | reconnecting: B | connecting | "
                                "reconnecting: C | connecting | reconnecting: D | connecting | reconnecting: E | "
                                "connecting | reconnecting: F | connecting | connected"));
        QCOMPARE(backOff(owner->delayedAttempts), (QList<double>{2, 4, 8, 16, 30, 30}));
        // The poll after a back-off reconnect asks for a full snapshot.
        QTRY_COMPARE(owner->resyncs, QList<bool>{true});
    }

    void successfulPollsFollowEachOtherAtOnce()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok();
        owner->polls << Step::ok() << Step::ok() << Step::ok();
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 4);
        QCOMPARE(owner->resyncs, (QList<bool>{true, false, false, false}));
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | connected | connected | connected | connected"));
        QVERIFY(owner->delayedAttempts.isEmpty());
    }

    void oneFailedPollReconnectsSilently()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok() << Step::ok();
        owner->polls << Step::ok() << Step::fail(QStringLiteral("P1")) << Step::ok();
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 4);
        QCOMPARE(owner->handshakeCount, 2);
        QCOMPARE(owner->resyncs, (QList<bool>{true, false, true, false}));
        // No connecting and no reconnecting after the first connection: the user sees nothing.
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | connected | connected | connected | connected"));
        QVERIFY(owner->delayedAttempts.isEmpty());
    }

    void secondFailedPollIsAnnouncedAndBacksOff()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok() << Step::ok() << Step::ok();
        owner->polls << Step::fail(QStringLiteral("P1")) << Step::fail(QStringLiteral("P2"));
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 3);
        QTRY_VERIFY(driver->isHealthy());
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | connected | connected | reconnecting: P2 | "
                                                         "connecting | connected"));
        QCOMPARE(backOff(owner->delayedAttempts), QList<double>{2});
        QCOMPARE(owner->resyncs, (QList<bool>{true, true, true}));
    }

    void failedSilentHandshakeIsAnnouncedWithItsOwnError()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok() << Step::fail(QStringLiteral("H2")) << Step::ok();
        owner->polls << Step::fail(QStringLiteral("P1"));
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->handshakeCount, 3);
        QTRY_VERIFY(driver->isHealthy());
        QCOMPARE(describe(owner->states),
                 QStringLiteral("connecting | connected | reconnecting: H2 | connecting | connected"));
        QCOMPARE(backOff(owner->delayedAttempts), QList<double>{2});
    }

    void failedPollAfterBackOffContinuesWithLongerDelay()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok() << Step::ok() << Step::ok() << Step::ok();
        owner->polls << Step::fail(QStringLiteral("P1")) << Step::fail(QStringLiteral("P2"))
                     << Step::fail(QStringLiteral("P3"));
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->handshakeCount, 4);
        QTRY_VERIFY(driver->isHealthy());
        QCOMPARE(backOff(owner->delayedAttempts), (QList<double>{2, 4}));
        QCOMPARE(describe(owner->states),
                 QStringLiteral("connecting | connected | connected | reconnecting: P2 | connecting | connected | "
                                "reconnecting: P3 | connecting | connected"));
    }

    void backOffReconnectFollowedByOnePollFailureIsSilentAgain()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::fail(QStringLiteral("H1")) << Step::ok() << Step::ok();
        owner->polls << Step::fail(QStringLiteral("P1")) << Step::ok();
        auto driver = owner->makeDriver();

        QVERIFY(runToEnd(driver->start()).error);
        QTRY_COMPARE(owner->resyncs.size(), 3);
        // The first poll after the back-off failed: the first failure since the loop began, so it
        // reconnects silently rather than announcing.
        QCOMPARE(describe(owner->states),
                 QStringLiteral("connecting | reconnecting: H1 | connecting | connected | connected | connected"));
        QCOMPARE(owner->resyncs, (QList<bool>{true, true, false}));
        QCOMPARE(owner->delayedAttempts, QList<int>{1});
    }

    void fullStopDuringHandshakeReportsNothing()
    {
        auto owner = std::make_shared<ScriptedOwner>(); // the handshake holds
        auto driver = owner->makeDriver();

        auto started = std::make_shared<Outcome<void>>();
        detail::capture(driver->start(), started);
        QTRY_COMPARE(owner->handshakeCount, 1);
        driver->stop(false);
        QTRY_VERIFY(started->finished);
        QVERIFY(started->cancelled);
        QTRY_COMPARE(owner->cancelledHandshakes, 1);
        QCOMPARE(describe(owner->states), QStringLiteral("connecting"));
        QVERIFY(!driver->hasAttempt());
        QVERIFY(!driver->hasLoop());
        QVERIFY(!driver->isWanted());

        owner->handshakes << Step::ok();
        QVERIFY(runToEnd(driver->start()).value);
        QCOMPARE(owner->handshakeCount, 2);
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | connecting | connected"));
    }

    void restartEndsTheOldLoopAndStartsAFreshOne()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok() << Step::ok();
        auto driver = owner->makeDriver();
        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 1); // the first loop holds its poll

        driver->stop(true);
        QVERIFY(driver->isWanted());
        QVERIFY(!driver->hasLoop());
        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 2);
        QCOMPARE(owner->resyncs, (QList<bool>{true, true}));
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | connected | connecting | connected"));
    }

    void startWhileHealthyReturnsAtOnce()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok();
        auto driver = owner->makeDriver();
        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 1);
        const auto reported = owner->states.size();

        QVERIFY(runToEnd(driver->start()).value);
        QCOMPARE(owner->states.size(), reported);
        QCOMPARE(owner->handshakeCount, 1);
    }

    // "Reconnect" while the loop sleeps out a long back-off: the connection it makes is polled at once,
    // not when the back-off ends.
    void startDuringABackOffPollsAtOnce()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::fail(QStringLiteral("Refused.")) << Step::ok();
        owner->backOffSeconds = 3600;
        auto driver = owner->makeDriver();
        QVERIFY(runToEnd(driver->start()).error);
        QTRY_COMPARE(owner->delayedAttempts.size(), 1);
        QVERIFY(owner->resyncs.isEmpty());

        QVERIFY(runToEnd(driver->start()).value);
        QVERIFY(driver->isHealthy());
        QTRY_COMPARE(owner->resyncs, QList<bool>{true});
        QCOMPARE(owner->handshakeCount, 2);
    }

    void concurrentStartsShareOneAttempt()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::fail(QStringLiteral("Refused."));
        owner->backOffSeconds = 3600; // the loop waits, so only the shared attempt runs
        auto driver = owner->makeDriver();
        auto first = std::make_shared<Outcome<void>>();
        auto second = std::make_shared<Outcome<void>>();
        detail::capture(driver->start(), first);
        detail::capture(driver->start(), second);
        QTRY_VERIFY(first->finished && second->finished);

        QCOMPARE(owner->handshakeCount, 1);
        QCOMPARE(first->error->localizedDescription(), QStringLiteral("Refused."));
        QCOMPARE(second->error->localizedDescription(), QStringLiteral("Refused."));
        QCOMPARE(describe(owner->states), QStringLiteral("connecting | reconnecting: Refused."));
    }

    void releasedDriverEndsItsTasksQuietly()
    {
        auto owner = std::make_shared<ScriptedOwner>();
        owner->handshakes << Step::ok();
        auto driver = owner->makeDriver();
        QVERIFY(runToEnd(driver->start()).value);
        QTRY_COMPARE(owner->resyncs.size(), 1);
        const auto reported = owner->states.size();
        driver.reset();
        // The held poll is cancelled, and the loop reports nothing once the driver is gone.
        QTRY_COMPARE(owner->cancelledPolls, 1);
        QCOMPARE(owner->states.size(), reported);
    }
};

QUILLMAR_TEST(ConnectionDriverTest)
#include "ConnectionDriverTest.moc"
