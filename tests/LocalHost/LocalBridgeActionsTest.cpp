#include "LocalHostFixtures.h"
#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <signal.h>

using namespace LocalHostFixtures;

namespace {
const QString stoppedByHand = QStringLiteral("Stopped · press Start to resume");
const QString neverStarted = QStringLiteral("The bridge did not start. Choose Install / update bridge to repair it.");

bool manuallyStopped()
{
    return UserDefaults::standard().boolFor(QLatin1String(LocalBridgeController::manuallyStoppedKey));
}

void setManuallyStopped(bool value)
{
    UserDefaults::standard().setBool(QLatin1String(LocalBridgeController::manuallyStoppedKey), value);
}
} // namespace

class LocalBridgeActionsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedLocalBridge> m_fake;
    FakeBridge *m_bridge = nullptr;

    std::unique_ptr<LocalBridgeController> controller(ControllerSetup setup = {})
    {
        return m_fake->controller(std::move(setup));
    }

    // A controller of the running fake whose restarts after an unexpected stop wait on `clock`.
    std::unique_ptr<LocalBridgeController> runningController(ManualClock &clock)
    {
        ControllerSetup setup;
        setup.clock = &clock;
        m_fake->up = true;
        auto bridge = controller(setup);
        [&] { QVERIFY(!finish(bridge->refreshStatus()).failure); }();
        return bridge;
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_fake = std::make_unique<ScriptedLocalBridge>();
        m_bridge = &m_fake->server;
    }

    void cleanup() { m_fake.reset(); }

    void anAutomaticStartLeavesABridgeStoppedByHandAlone()
    {
        setManuallyStopped(true);
        auto bridge = controller();
        QVERIFY(!finish(bridge->perform(QStringLiteral("start"), false, false)).failure);
        QCOMPARE(m_bridge->requests().size(), 0);
        QCOMPARE(m_fake->launches, 0);
        QCOMPARE(bridge->message(), QStringLiteral("Checking this computer’s bridge…"));

        QVERIFY(!finish(bridge->perform(QStringLiteral("start"), false, true)).failure);
        QCOMPARE(m_fake->launches, 1);
        QVERIFY(bridge->running());
        QVERIFY(!bridge->working());
        QVERIFY(!manuallyStopped());
        QCOMPARE(bridge->message(), QStringLiteral("Running on this computer · build 62"));
        QCOMPARE(bridge->bridgeID(), QStringLiteral("bridge-1"));
    }

    // A bridge that ends without being stopped is said to have stopped unexpectedly and is started again
    // after the connection's back-off (2 s first), as an automatic start.
    void aBridgeThatEndsByItselfIsStartedAgain()
    {
        ManualClock clock;
        auto bridge = runningController(clock);
        QSignalSpy restarted(bridge.get(), &LocalBridgeController::restartedAutomatically);
        QVERIFY(bridge->running());

        m_fake->up = false;
        QVERIFY(!finish(bridge->refreshStatus()).failure);
        QVERIFY(!bridge->running());
        QVERIFY(bridge->stoppedUnexpectedly());
        QCOMPARE(bridge->message(), QStringLiteral("Stopped unexpectedly · starting it again…"));
        QVERIFY(!manuallyStopped());
        clock.advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(m_fake->launches, 0);

        clock.advance(1s);
        QTRY_VERIFY(bridge->running());
        QCOMPARE(m_fake->launches, 1);
        QVERIFY(!bridge->stoppedUnexpectedly());
        QCOMPARE(bridge->message(), QStringLiteral("Running on this computer · build 62"));
        QTRY_COMPARE(restarted.count(), 1);
    }

    // Stopped by the user, the bridge stays stopped.
    void aBridgeStoppedByTheUserIsNotStartedAgain()
    {
        ManualClock clock;
        auto bridge = runningController(clock);
        QVERIFY(!finish(bridge->perform(QStringLiteral("stop"), false, true)).failure);
        QVERIFY(!finish(bridge->refreshStatus()).failure);
        QVERIFY(!bridge->stoppedUnexpectedly());
        QCOMPARE(bridge->message(), stoppedByHand);
        clock.advance(5min);
        QCoreApplication::processEvents();
        QCOMPARE(m_fake->launches, 0);
    }

    // Starts that keep failing wait longer each time and then leave it to the user's Start.
    void restartsThatFailGiveWayToStart()
    {
        ManualClock clock;
        ControllerSetup setup;
        setup.clock = &clock;
        setup.restartAttempts = 2;
        setup.port = m_bridge->port();
        setup.processAlive = [](const BridgeProcess &) { return false; };
        int launches = 0;
        setup.launcher = [&launches] {
            ++launches;
            throw bridgeControlError(QStringLiteral("Choose Install / update bridge first."));
        };
        m_fake->up = true;
        auto bridge = makeController(setup);
        QVERIFY(!finish(bridge->refreshStatus()).failure);
        m_fake->up = false;
        QVERIFY(!finish(bridge->refreshStatus()).failure);

        clock.advance(2s);
        QTRY_COMPARE(launches, 1);
        QTRY_VERIFY(!bridge->working());
        clock.advance(3s);
        QCoreApplication::processEvents();
        QCOMPARE(launches, 1);
        clock.advance(1s);
        QTRY_COMPARE(launches, 2);
        QTRY_COMPARE(bridge->message(), QStringLiteral("Stopped unexpectedly · press Start to resume"));
        clock.advance(5min);
        QCoreApplication::processEvents();
        QCOMPARE(launches, 2);
        QVERIFY(bridge->stoppedUnexpectedly());
    }

    void startFindingTheBridgeRunningLaunchesNothing()
    {
        m_fake->up = true;
        setManuallyStopped(true);
        auto bridge = controller();
        QVERIFY(!finish(bridge->perform(QStringLiteral("start"), false, true)).failure);
        QCOMPARE(m_fake->launches, 0);
        QVERIFY(!manuallyStopped());
        QCOMPARE(bridge->message(), QStringLiteral("Running on this computer · build 62"));
        QCOMPARE(bridge->version(), QStringLiteral("62"));
    }

    void aSecondActionWhileOneRunsReturnsAtOnce()
    {
        auto held = FakeBridge::Reply::json(m_fake->health);
        held.hold = true;
        m_bridge->routeOnce("GET", QStringLiteral("/health"), held);
        m_fake->up = true;
        auto bridge = controller();
        const auto first = startTask(bridge->perform(QStringLiteral("stop"), true, true));
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QVERIFY(bridge->working());
        QVERIFY(!finish(bridge->perform(QStringLiteral("restart"), true, true)).failure);
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), 1);
        m_bridge->release();
        QTRY_VERIFY(first->finished);
        QVERIFY(!first->failure);
        QCOMPARE(m_bridge->count(QStringLiteral("/shutdown")), 1);
        QCOMPARE(m_fake->launches, 0);
    }

    void stopOnAStoppedBridgeOnlyProbes()
    {
        auto bridge = controller();
        QVERIFY(!finish(bridge->perform(QStringLiteral("stop"), false, true)).failure);
        QCOMPARE(m_bridge->requests(QStringLiteral("/health")).size(), m_bridge->requests().size());
        QVERIFY(manuallyStopped());
        QCOMPARE(bridge->message(), stoppedByHand);
        QVERIFY(!bridge->running());
    }

    void stopRefusesABusyBridge_data()
    {
        QTest::addColumn<QJsonObject>("snapshot");
        QTest::addColumn<bool>("busy");
        const auto turns = [](const QJsonValue &value) { return QJsonObject{{QStringLiteral("chat-1"), value}}; };
        QTest::newRow("one pending request")
            << QJsonObject{{QStringLiteral("pending"), QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}}}} << true;
        QTest::newRow("one running turn")
            << QJsonObject{{QStringLiteral("activeTurns"), turns(QStringLiteral("turn-1"))}} << true;
        QTest::newRow("turns that are not text count as none")
            << QJsonObject{{QStringLiteral("activeTurns"), turns(7)}} << false;
        QTest::newRow("turns as a list count as none")
            << QJsonObject{{QStringLiteral("activeTurns"), QJsonArray{QStringLiteral("turn-1")}}} << false;
        QTest::newRow("pending as an object counts as none")
            << QJsonObject{{QStringLiteral("pending"), QJsonObject{{QStringLiteral("a"), 1}}}} << false;
        QTest::newRow("idle") << QJsonObject{{QStringLiteral("activeTurns"), QJsonObject()},
                                             {QStringLiteral("pending"), QJsonArray()}}
                              << false;
        QTest::newRow("nothing said") << QJsonObject() << false;
    }

    void stopRefusesABusyBridge()
    {
        QFETCH(QJsonObject, snapshot);
        QFETCH(bool, busy);
        m_fake->up = true;
        m_fake->snapshot = snapshot;
        auto bridge = controller();
        const auto done = finish(bridge->perform(QStringLiteral("stop"), false, true));
        QCOMPARE(m_bridge->requests(QStringLiteral("/events")).value(0).query(), QStringLiteral("snapshot=1"));
        if (busy) {
            QVERIFY(failedWith<LocalBridgeBusy>(done.failure));
            QCOMPARE(bridge->message(), QStringLiteral("Bridge is still running"));
            QCOMPARE(bridge->error(), LocalBridgeBusy().localizedDescription());
            QCOMPARE(m_bridge->count(QStringLiteral("/shutdown")), 0);
            QVERIFY(bridge->running());
            QVERIFY(!manuallyStopped());
        } else {
            QVERIFY(!done.failure);
            QCOMPARE(m_bridge->requests(QStringLiteral("/shutdown")).value(0).json(),
                     (QJsonObject{{QStringLiteral("force"), false}}));
            QCOMPARE(bridge->message(), stoppedByHand);
        }
        QVERIFY(!bridge->working());
    }

    void aBusyAnswerToTheShutdownIsBusyToo()
    {
        m_fake->up = true;
        m_bridge->route("POST", QStringLiteral("/shutdown"), FakeBridge::Reply::error(409, QStringLiteral("Busy.")));
        auto bridge = controller();
        QVERIFY(failedWith<LocalBridgeBusy>(finish(bridge->perform(QStringLiteral("stop"), true, true)).failure));
        QVERIFY(!manuallyStopped());
        QVERIFY(!bridge->stopping());
    }

    void aForcedStopSkipsTheBusyCheck()
    {
        m_fake->up = true;
        m_fake->snapshot = QJsonObject{{QStringLiteral("pending"), QJsonArray{1}}};
        auto bridge = controller();
        QVERIFY(!finish(bridge->perform(QStringLiteral("stop"), true, true)).failure);
        QCOMPARE(m_bridge->count(QStringLiteral("/events")), 0);
        QCOMPARE(m_bridge->requests(QStringLiteral("/shutdown")).value(0).json(),
                 (QJsonObject{{QStringLiteral("force"), true}}));
        QVERIFY(!bridge->running());
        QVERIFY(!bridge->stopping());
        QVERIFY(manuallyStopped());
        QCOMPARE(bridge->message(), stoppedByHand);
    }

    void theShutdownWaitFollowsTheBridgeProcess()
    {
        // A real process stands for the bridge: it outlives its answers until it is killed.
        QProcess standIn;
        standIn.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(standIn.waitForStarted());
        m_fake->health.insert(QStringLiteral("bridgePid"), standIn.processId());
        m_fake->up = true;
        ControllerSetup setup;
        setup.processAlive = [](const BridgeProcess &process) { return isBridgeProcessAlive(process); };
        // Slow enough that the wait outlasts the kill below.
        setup.pollInterval = 100ms;
        auto bridge = controller(std::move(setup));

        const auto stop = startTask(bridge->perform(QStringLiteral("stop"), false, true));
        QTRY_VERIFY(bridge->stopping());
        QCOMPARE(bridge->stoppingProcess()->pid, qint32(standIn.processId()));
        QTRY_VERIFY(m_bridge->count(QStringLiteral("/health")) > 3);
        QVERIFY(!stop->finished);
        standIn.kill();
        QVERIFY(standIn.waitForFinished());
        QTRY_VERIFY(stop->finished);
        QVERIFY(!stop->failure);
        QVERIFY(!bridge->stopping());
        QCOMPARE(bridge->message(), stoppedByHand);
    }

    void aBridgeThatWillNotEndBlocksTheNextStart()
    {
        m_fake->up = true;
        m_bridge->route("POST", QStringLiteral("/shutdown"), FakeBridge::Reply::json({}));
        auto bridge = controller();
        const auto stop = finish(bridge->perform(QStringLiteral("stop"), true, true));
        QCOMPARE(stop.failureText(),
                 QStringLiteral("The bridge is still shutting down. Wait and refresh before starting another copy."));
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), 81);
        QVERIFY(bridge->stopping());
        QCOMPARE(bridge->message(), QStringLiteral("Bridge is still running"));
        QVERIFY(manuallyStopped());

        m_fake->up = false;
        const auto start = finish(bridge->perform(QStringLiteral("start"), false, true));
        QCOMPARE(start.failureText(),
                 QStringLiteral("The bridge is still shutting down. Wait for Stopped before pressing Start."));
        QCOMPARE(m_fake->launches, 0);
        QCOMPARE(bridge->message(), QStringLiteral("Bridge control needs attention"));
    }

    void restartOnAStoppedBridgeOnlyStartsIt()
    {
        auto bridge = controller();
        QVERIFY(!finish(bridge->perform(QStringLiteral("restart"), false, true)).failure);
        QCOMPARE(m_bridge->count(QStringLiteral("/shutdown")), 0);
        QCOMPARE(m_bridge->count(QStringLiteral("/events")), 0);
        QCOMPARE(m_fake->launches, 1);
        QVERIFY(bridge->running());
    }

    void restartOfARunningBridgeEndsWithANewOneRunning()
    {
        m_fake->up = true;
        QStringList messages;
        auto bridge = controller();
        connect(bridge.get(), &LocalBridgeController::messageChanged, this,
                [&] { messages.append(bridge->message()); });
        m_fake->health.insert(QStringLiteral("bridgeID"), QStringLiteral("bridge-2"));
        QVERIFY(!finish(bridge->perform(QStringLiteral("restart"), false, true)).failure);
        QCOMPARE(m_fake->launches, 1);
        QVERIFY(!manuallyStopped());
        QVERIFY(bridge->running());
        QCOMPARE(messages, (QStringList{QStringLiteral("Restarting bridge…"), QStringLiteral("Starting bridge…"),
                                        QStringLiteral("Running on this computer · build 62")}));
    }

    void aRestartWhoseLaunchFailsDoesNotCountAsAStopByHand()
    {
        m_fake->up = true;
        ControllerSetup setup;
        setup.port = m_bridge->port();
        setup.processAlive = [](const BridgeProcess &) { return false; };
        // The real launcher, on a host folder without the runtime.
        setup.launcher = nullptr;
        auto bridge = makeController(std::move(setup));
        const auto done = finish(bridge->perform(QStringLiteral("restart"), false, true));
        QCOMPARE(
            done.failureText(),
            QStringLiteral("Choose Install / update bridge first. The complete app includes the required runtime."));
        QVERIFY(!bridge->running());
        QCOMPARE(bridge->message(), QStringLiteral("Bridge control needs attention"));
        QVERIFY(!manuallyStopped());
        QCOMPARE(m_bridge->count(QStringLiteral("/shutdown")), 1);
    }

    void aBridgeThatNeverAnswersFailsTheStart()
    {
        ControllerSetup setup;
        setup.port = m_bridge->port();
        int launches = 0;
        setup.launcher = [&launches] { ++launches; };
        auto bridge = makeController(std::move(setup));
        const auto done = finish(bridge->perform(QStringLiteral("start"), false, true));
        QCOMPARE(done.failureText(), neverStarted);
        QCOMPARE(launches, 1);
        QVERIFY(m_bridge->count(QStringLiteral("/health")) > 60);
        QCOMPARE(bridge->message(), QStringLiteral("Bridge control needs attention"));
        QCOMPARE(bridge->error(), neverStarted);
    }

    void anUnknownActionStillProbes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("capitalised") << QStringLiteral("Start");
        QTest::newRow("made up") << QStringLiteral("reboot");
    }

    void anUnknownActionStillProbes()
    {
        QFETCH(QString, action);
        m_fake->up = true;
        auto bridge = controller();
        const auto done = finish(bridge->perform(action, false, true));
        QCOMPARE(done.failureText(), QStringLiteral("Unknown bridge action"));
        QVERIFY(bridge->running());
        QCOMPARE(bridge->bridgeID(), QStringLiteral("bridge-1"));
        QCOMPARE(bridge->message(), QStringLiteral("Bridge is still running"));
        QCOMPARE(m_fake->launches, 0);
    }

    void aHealthReplyWithoutAProcessIdReliesOnHealthAlone()
    {
        m_fake->up = true;
        m_fake->health.insert(QStringLiteral("bridgePid"), 1);
        bool probed = false;
        ControllerSetup setup;
        setup.processAlive = [&probed](const BridgeProcess &) {
            probed = true;
            return true;
        };
        auto bridge = controller(std::move(setup));
        QVERIFY(!finish(bridge->perform(QStringLiteral("stop"), true, true)).failure);
        QVERIFY(!probed);
        QVERIFY(!bridge->stopping());
    }
};

QUILLMAR_TEST(LocalBridgeActionsTest)
#include "LocalBridgeActionsTest.moc"
