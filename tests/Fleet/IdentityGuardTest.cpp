#include "BridgeClient/Keychain.h"
#include "FleetRunner.h"
#include "FleetTestSupport.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace FleetTest;

namespace {
const QString identity = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

QString duplicateMessage(const QString &name)
{
    return QStringLiteral("This bridge has the same identity as ") + name +
           QStringLiteral(". Update and restart the host companion on each computer to separate their state. This "
                          "connection was paused to prevent duplicate queues.");
}

std::optional<QString> check(BridgeFleet &fleet, const QString &reported, const QString &profileID)
{
    try {
        fleet.checkBridgeIdentity(reported, profileID);
        return std::nullopt;
    } catch (const QuillmarError &error) {
        return error.localizedDescription();
    }
}
} // namespace

class IdentityGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void onlyAnotherConnectedProfileOfTheSameIdentityBlocks_data()
    {
        QTest::addColumn<bool>("otherConnected");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("checkedProfile");
        QTest::addColumn<bool>("refused");

        QTest::newRow("another connected profile serves it") << true << identity << "B" << true;
        QTest::newRow("the other profile is not connected") << false << identity << "B" << false;
        QTest::newRow("identities differ only in case") << true << identity.toUpper() << "B" << false;
        QTest::newRow("the bridge reports no identity") << true << ""
                                                        << "B" << false;
        QTest::newRow("the client's own profile") << true << identity << "A" << false;
        QTest::newRow("another identity") << true << "5c1d2e3f-0000-4000-8000-000000000001"
                                          << "B" << false;
    }

    void onlyAnotherConnectedProfileOfTheSameIdentityBlocks()
    {
        QFETCH(bool, otherConnected);
        QFETCH(QString, reported);
        QFETCH(QString, checkedProfile);
        QFETCH(bool, refused);

        storeProfiles({{"A", "Studio", "https://a.ts.net", 0}, {"B", "Laptop", "https://b.ts.net", 1}});
        UserDefaults::standard().setString(QStringLiteral("bridge-id-A"), identity);
        auto fleet = makeFleet();
        auto *first = fleet->session(QStringLiteral("A"));
        first->setMachineName(QStringLiteral("Studio renamed"));
        setConnected(first, otherConnected);

        const auto outcome = check(*fleet, reported, checkedProfile);
        if (refused)
            QCOMPARE(outcome, duplicateMessage(QStringLiteral("Studio renamed")));
        else
            QCOMPARE(outcome, std::nullopt);
    }

    void aSecondProfileOfTheSameBridgeIsPausedUntilTheFirstLetsGo()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this tree.");
        StandInBridge first, second;
        QVERIFY2(first.start(), qPrintable(first.output()));
        QVERIFY2(second.start(), qPrintable(second.output()));

        // A and C reach the same bridge; B another one.
        storeProfiles({{"A", "Studio", first.endpoint(), 1},
                       {"B", "Laptop", second.endpoint(), 2},
                       {"C", "Studio again", first.endpoint(), 3}});
        saveKeychainItem(first.token(), QStringLiteral("A"));
        saveKeychainItem(second.token(), QStringLiteral("B"));
        saveKeychainItem(first.token(), QStringLiteral("C"));
        auto fleet = makeFleet();
        for (const auto &profile : fleet->profiles())
            fleet->session(profile.id)->connectionDelay = [](int) { return 0.2; };
        auto *a = fleet->session(QStringLiteral("A"));
        auto *b = fleet->session(QStringLiteral("B"));
        auto *c = fleet->session(QStringLiteral("C"));

        startConnecting(a);
        startConnecting(b);
        QTRY_VERIFY_WITH_TIMEOUT(a->connected() && b->connected(), 30000);
        QVERIFY(a->bridgeID() != b->bridgeID());
        // The refusal names the first machine by the name its bridge reports once its library is loaded.
        QTRY_VERIFY_WITH_TIMEOUT(a->machineName() != QLatin1String("Studio"), 30000);

        const auto refusal = run(c->connectionDriver()->start());
        QCOMPARE(refusal, duplicateMessage(a->machineName()));
        QVERIFY(!c->connected());
        QVERIFY(c->connectionMessage().endsWith(*refusal));
        QCOMPARE(fleet->connectedMachineCount(), 2);

        // Once the first profile lets go, the second one's own retries get through.
        a->resetConnection();
        QTRY_VERIFY_WITH_TIMEOUT(c->connected(), 30000);
        QVERIFY(!a->connected());
        QCOMPARE(c->bridgeID(), a->bridgeID());
        for (auto *client : {a, b, c})
            client->resetConnection();
    }
};

QUILLMAR_TEST(IdentityGuardTest)
#include "IdentityGuardTest.moc"
