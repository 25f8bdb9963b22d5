#include "BridgeClient/NetworkRecovery.h"

#include "FakeNetworkPathMonitor.h"
#include "ManualClock.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
NetworkPath path(NetworkPath::Status status, QList<NetworkPath::Interface> interfaces, bool expensive = false,
                 bool constrained = false)
{
    NetworkPath result;
    result.status = status;
    result.interfaces = std::move(interfaces);
    result.isExpensive = expensive;
    result.isConstrained = constrained;
    return result;
}

const NetworkPath wired = FakeNetworkPathMonitor::usable({{QStringLiteral("eth0"), 2}});
const NetworkPath wireless = FakeNetworkPathMonitor::usable({{QStringLiteral("wlan0"), 3}});
const NetworkPath tunnel = FakeNetworkPathMonitor::usable({{QStringLiteral("wlan0"), 3}, {QStringLiteral("tun0"), 9}});
const NetworkPath offline = path(NetworkPath::Status::Unsatisfied, {});

using namespace std::chrono_literals;
} // namespace

Q_DECLARE_METATYPE(NetworkPath)

class NetworkRecoveryTest : public QObject
{
    Q_OBJECT

private:
    struct Fixture
    {
        ManualClock clock;
        FakeNetworkPathMonitor *monitor = nullptr;
        std::unique_ptr<NetworkRecovery> recovery;
        int recoveries = 0;

        // Moves the clock to just before the second is up, then to its end: the recovery runs only then.
        void settle()
        {
            const int before = recoveries;
            clock.advance(999ms);
            QVERIFY(recovery->hasPendingRecovery());
            QCOMPARE(recoveries, before);
            clock.advance(1ms);
        }
    };

    std::unique_ptr<Fixture> started()
    {
        auto fixture = std::make_unique<Fixture>();
        auto monitor = std::make_unique<FakeNetworkPathMonitor>();
        fixture->monitor = monitor.get();
        fixture->recovery = std::make_unique<NetworkRecovery>(std::move(monitor), &fixture->clock);
        auto *raw = fixture.get();
        fixture->recovery->start([raw] { ++raw->recoveries; });
        return fixture;
    }

private Q_SLOTS:
    void signatures_data()
    {
        QTest::addColumn<NetworkPath>("path");
        QTest::addColumn<QString>("signature");
        QTest::newRow("usable with two interfaces")
            << path(NetworkPath::Status::Satisfied, {{QStringLiteral("utun4"), 21}, {QStringLiteral("en0"), 6}})
            << "satisfied-false-false-en0:6,utun4:21";
        QTest::newRow("expensive and constrained")
            << path(NetworkPath::Status::Satisfied, {{QStringLiteral("wwan0"), 4}}, true, true)
            << "satisfied-true-true-wwan0:4";
        QTest::newRow("not usable, no interface") << offline << "unsatisfied-false-false-";
        QTest::newRow("needs a connection")
            << path(NetworkPath::Status::RequiresConnection, {{QStringLiteral("ppp0"), 5}})
            << "requiresConnection-false-false-ppp0:5";
        QTest::newRow("entries sort as text")
            << path(NetworkPath::Status::Satisfied, {{QStringLiteral("en1"), 10}, {QStringLiteral("en1"), 9}})
            << "satisfied-false-false-en1:10,en1:9";
    }

    void signatures()
    {
        QFETCH(NetworkPath, path);
        QFETCH(QString, signature);
        QCOMPARE(NetworkRecovery::signature(path), signature);
    }

    void firstReportOnlyRecordsThePath()
    {
        auto fixture = started();
        QCOMPARE(fixture->monitor->starts, 1);
        fixture->monitor->feed(wired);
        QVERIFY(!fixture->recovery->hasPendingRecovery());

        // The next change is measured from the first path, not from nothing.
        fixture->monitor->feed(wireless);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);
    }

    void changesWithinTheSecondRestartTheWait()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        fixture->clock.advance(500ms);
        fixture->monitor->feed(tunnel);
        // The second is counted from the last change.
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);

        // Had the first change run its own recovery, this would count three.
        fixture->monitor->feed(wired);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 2);
        QCOMPARE(fixture->clock.sleeping(), 0);
    }

    void unusablePathCancelsThePendingRecovery()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        QVERIFY(fixture->recovery->hasPendingRecovery());
        fixture->monitor->feed(offline);
        QVERIFY(!fixture->recovery->hasPendingRecovery());

        fixture->monitor->feed(wired);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);
        QVERIFY(!fixture->recovery->hasPendingRecovery());
    }

    void repeatedPathLeavesThePendingRecoveryAlone()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        fixture->monitor->feed(wireless);
        QVERIFY(fixture->recovery->hasPendingRecovery());
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);
    }

    void reorderedInterfacesAreNoChange()
    {
        auto fixture = started();
        fixture->monitor->feed(tunnel);
        fixture->monitor->feed(
            FakeNetworkPathMonitor::usable({{QStringLiteral("tun0"), 9}, {QStringLiteral("wlan0"), 3}}));
        QVERIFY(!fixture->recovery->hasPendingRecovery());
        // A changed index is a change.
        fixture->monitor->feed(
            FakeNetworkPathMonitor::usable({{QStringLiteral("tun0"), 10}, {QStringLiteral("wlan0"), 3}}));
        QVERIFY(fixture->recovery->hasPendingRecovery());
    }

    void returningToAnEarlierPathIsAChange()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);
        fixture->monitor->feed(wired);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 2);
    }

    void startingTwiceWatchesOnce()
    {
        auto fixture = started();
        int secondAction = 0;
        fixture->recovery->start([&secondAction] { ++secondAction; });
        QCOMPARE(fixture->monitor->starts, 1);
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        fixture->settle();
        QTRY_COMPARE(fixture->recoveries, 1);
        QCOMPARE(secondAction, 0);
    }

    void releasedRecoveryRunsNothing()
    {
        auto released = started();
        auto control = started();
        for (auto *fixture : {released.get(), control.get()}) {
            fixture->monitor->feed(wired);
            fixture->monitor->feed(wireless);
        }
        released->recovery.reset();
        QTRY_COMPARE(released->clock.sleeping(), 0);
        // The twin fed the same paths shows that the recovery would have run by now.
        released->clock.advance(1s);
        control->clock.advance(1s);
        QTRY_COMPARE(control->recoveries, 1);
        QCOMPARE(released->recoveries, 0);
    }
};

QUILLMAR_TEST(NetworkRecoveryTest)
#include "NetworkRecoveryTest.moc"
