#include "BridgeClient/NetworkRecovery.h"

#include "FakeNetworkPathMonitor.h"
#include "TestRegistry.h"

#include <QElapsedTimer>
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
} // namespace

Q_DECLARE_METATYPE(NetworkPath)

class NetworkRecoveryTest : public QObject
{
    Q_OBJECT

private:
    struct Fixture
    {
        FakeNetworkPathMonitor *monitor = nullptr;
        std::unique_ptr<NetworkRecovery> recovery;
        int recoveries = 0;
        QElapsedTimer sinceRecovery;
    };

    std::unique_ptr<Fixture> started()
    {
        auto fixture = std::make_unique<Fixture>();
        auto monitor = std::make_unique<FakeNetworkPathMonitor>();
        fixture->monitor = monitor.get();
        fixture->recovery = std::make_unique<NetworkRecovery>(std::move(monitor));
        auto *raw = fixture.get();
        fixture->recovery->start([raw] {
            ++raw->recoveries;
            raw->sinceRecovery.start();
        });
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
        QElapsedTimer clock;
        clock.start();
        fixture->monitor->feed(wireless);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
        QVERIFY(clock.elapsed() >= 990);
    }

    void changesWithinTheSecondRestartTheWait()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        QElapsedTimer clock;
        clock.start();
        fixture->monitor->feed(tunnel);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
        QVERIFY(clock.elapsed() >= 990);

        // Had the first change run its own recovery, this would count three.
        fixture->monitor->feed(wired);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 2, 5000);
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
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
        QVERIFY(!fixture->recovery->hasPendingRecovery());
    }

    void repeatedPathLeavesThePendingRecoveryAlone()
    {
        auto fixture = started();
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        fixture->monitor->feed(wireless);
        QVERIFY(fixture->recovery->hasPendingRecovery());
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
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
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
        fixture->monitor->feed(wired);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 2, 5000);
    }

    void startingTwiceWatchesOnce()
    {
        auto fixture = started();
        int secondAction = 0;
        fixture->recovery->start([&secondAction] { ++secondAction; });
        QCOMPARE(fixture->monitor->starts, 1);
        fixture->monitor->feed(wired);
        fixture->monitor->feed(wireless);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->recoveries, 1, 5000);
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
        // The twin fed the same paths at the same moment shows when the recovery would have run.
        QTRY_COMPARE_WITH_TIMEOUT(control->recoveries, 1, 5000);
        QCOMPARE(released->recoveries, 0);
    }
};

QUILLMAR_TEST(NetworkRecoveryTest)
#include "NetworkRecoveryTest.moc"
