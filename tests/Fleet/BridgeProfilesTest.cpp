#include "BridgeClient/Keychain.h"
#include "FakeBridge.h"
#include "FleetTestSupport.h"
#include "RefusingSettings.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace FleetTest;

namespace {
const QString localEndpoint = QStringLiteral("http://127.0.0.1:19876");

BridgeProfile machine(const QString &id, int slot, const QString &endpoint = QStringLiteral("https://mac.ts.net"))
{
    return {id, QStringLiteral("Machine %1").arg(slot + 1), endpoint, slot};
}

QByteArray profilesJson(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const auto &object : objects)
        array.append(object);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonObject profileObject(const QString &id, const QJsonValue &slot)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), QStringLiteral("Name ") + id},
            {QStringLiteral("endpoint"), QStringLiteral("https://") + id.toLower() + QStringLiteral(".ts.net")},
            {QStringLiteral("slot"), slot}};
}
} // namespace

class BridgeProfilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void loadsTheStoredList_data()
    {
        QTest::addColumn<QVariant>("stored"); // QByteArray, a QString stored as text, or nothing
        QTest::addColumn<QVariant>("legacyEndpoint");
        QTest::addColumn<QStringList>("expectedIDs");
        QTest::addColumn<QString>("expectedFirstEndpoint");
        QTest::addColumn<bool>("keptAside"); // unreadable: kept under a key of its own, the list saved at once

        const auto seven = [] {
            QList<QJsonObject> objects;
            for (int index = 0; index < 7; ++index)
                objects.append(profileObject(QStringLiteral("P%1").arg(index), index % 5));
            return profilesJson(objects);
        }();

        QTest::newRow("nothing stored") << QVariant() << QVariant() << QStringList{"pairing"} << localEndpoint << false;
        QTest::newRow("legacy endpoint text") << QVariant() << QVariant(QStringLiteral("https://studio.ts.net"))
                                              << QStringList{"pairing"} << "https://studio.ts.net" << false;
        QTest::newRow("legacy endpoint empty, taken unchanged")
            << QVariant() << QVariant(QString("")) << QStringList{"pairing"} << "" << false;
        QTest::newRow("other key order and extra keys")
            << QVariant(QByteArray(
                   "[{\"slot\":1,\"extra\":true,\"endpoint\":\"https://a.ts.net\",\"name\":\"A\",\"id\":\"A\"}]"))
            << QVariant() << QStringList{"A"} << "https://a.ts.net" << false;
        QTest::newRow("seven profiles keep the first five")
            << QVariant(seven) << QVariant() << QStringList{"P0", "P1", "P2", "P3", "P4"} << "https://p0.ts.net"
            << false;
        QTest::newRow("a profile without slot is skipped")
            << QVariant(profilesJson({profileObject("A", 0), QJsonObject{{"id", "B"}, {"name", "B"}, {"endpoint", "x"}},
                                      profileObject("C", 2)}))
            << QVariant() << QStringList{"A", "C"} << "https://a.ts.net" << false;
        QTest::newRow("a fractional or text slot is skipped")
            << QVariant(profilesJson({profileObject("A", 1.5), profileObject("B", "1"), profileObject("C", 3)}))
            << QVariant() << QStringList{"C"} << "https://c.ts.net" << false;
        QTest::newRow("an empty list gives the default profile")
            << QVariant(QByteArray("[]")) << QVariant() << QStringList{"pairing"} << localEndpoint << false;
        QTest::newRow("text that is not JSON is kept aside")
            << QVariant(QByteArray("[{\"id\":")) << QVariant() << QStringList{"pairing"} << localEndpoint << true;
        QTest::newRow("an object in place of the list is kept aside")
            << QVariant(QByteArray(R"({"id":"A"})")) << QVariant() << QStringList{"pairing"} << localEndpoint << true;
        QTest::newRow("a list of nothing readable is kept aside")
            << QVariant(QByteArray(R"([{"id":"A"},7])")) << QVariant() << QStringList{"pairing"} << localEndpoint
            << true;
        QTest::newRow("a value of another type is kept aside with its type")
            << QVariant(QStringLiteral("[]")) << QVariant() << QStringList{"pairing"} << localEndpoint << true;
    }

    void loadsTheStoredList()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, legacyEndpoint);
        QFETCH(QStringList, expectedIDs);
        QFETCH(QString, expectedFirstEndpoint);
        QFETCH(bool, keptAside);

        auto &defaults = UserDefaults::standard();
        const auto key = QStringLiteral("bridgeProfiles");
        if (stored.typeId() == QMetaType::QByteArray)
            defaults.setData(key, stored.toByteArray());
        else if (stored.typeId() == QMetaType::QString)
            defaults.setString(key, stored.toString());
        if (legacyEndpoint.isValid())
            defaults.setString(QStringLiteral("endpoint"), legacyEndpoint.toString());

        auto fleet = makeFleet();
        QCOMPARE(ids(fleet->profiles()), expectedIDs);
        QCOMPARE(fleet->profiles().first().endpoint, expectedFirstEndpoint);
        if (expectedIDs == QStringList{"pairing"}) {
            QCOMPARE(fleet->profiles().first().name, QStringLiteral("Machine 1"));
            QCOMPARE(fleet->profiles().first().slot, 0);
        }
        for (const auto &profile : fleet->profiles())
            QCOMPARE(fleet->session(profile.id)->profileID(), profile.id);

        const auto aside = QStringLiteral("bridgeProfiles-unreadable");
        if (keptAside) {
            // The unreadable value is kept with its type, the user is told where, and the list in use is saved.
            if (stored.typeId() == QMetaType::QByteArray)
                QCOMPARE(defaults.data(aside), stored.toByteArray());
            else
                QCOMPARE(defaults.string(aside), stored.toString());
            QVERIFY(fleet->storedProfilesNotice().contains(aside));
            QCOMPARE(ids(storedProfiles()), expectedIDs);
        } else {
            // Nothing is written while loading.
            QCOMPARE(defaults.data(key).has_value(), stored.typeId() == QMetaType::QByteArray);
            QVERIFY(!defaults.contains(aside));
            QCOMPARE(fleet->storedProfilesNotice(), QString());
        }
        // A client change saves the list.
        fleet->session(expectedIDs.first())->setMachineName(QStringLiteral("Renamed"));
        QCoreApplication::processEvents();
        fleet->saveProfiles();
        QCOMPARE(ids(storedProfiles()), expectedIDs);
        QCOMPARE(storedProfiles().first().name, QStringLiteral("Renamed"));
    }

    void editsAfterAnUnreadableListAreKeptAndToldOnce()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("bridgeProfiles"), "garbage");
        {
            auto fleet = makeFleet();
            QSignalSpy notice(fleet.get(), &BridgeFleet::storedProfilesNoticeChanged);
            QVERIFY(!fleet->storedProfilesNotice().isEmpty());
            fleet->session(QStringLiteral("pairing"))->setEndpoint(QStringLiteral("https://studio.ts.net"));
            QTRY_COMPARE(storedProfiles().first().endpoint, QStringLiteral("https://studio.ts.net"));
            fleet->dismissStoredProfilesNotice();
            QCOMPARE(fleet->storedProfilesNotice(), QString());
            QCOMPARE(notice.count(), 1);
        }
        // The next launch reads the edited list and says nothing.
        {
            auto fleet = makeFleet();
            QCOMPARE(fleet->storedProfilesNotice(), QString());
            QCOMPARE(fleet->session(QStringLiteral("pairing"))->endpoint(), QStringLiteral("https://studio.ts.net"));
        }
        // A second unreadable list does not replace the first one kept aside.
        defaults.setData(QStringLiteral("bridgeProfiles"), "[1]");
        auto fleet = makeFleet();
        QVERIFY(fleet->storedProfilesNotice().contains(QStringLiteral("bridgeProfiles-unreadable-2")));
        QCOMPARE(defaults.data(QStringLiteral("bridgeProfiles-unreadable")), QByteArray("garbage"));
        QCOMPARE(defaults.data(QStringLiteral("bridgeProfiles-unreadable-2")), QByteArray("[1]"));
        fleet->addProfile();
        QCOMPARE(storedProfiles().size(), 2);
    }

    void anUnreadableListStaysWhereSettingsCannotBeWritten()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("bridgeProfiles"), "garbage");
        RefusingSettings full(defaults.filePath());
        auto fleet = makeFleet();
        QVERIFY(fleet->storedProfilesNotice().contains(QStringLiteral("not saved until Quillmar can write")));
        fleet->saveProfiles();
        full.stop();
        UserDefaults onDisk(defaults.filePath());
        QCOMPARE(onDisk.data(QStringLiteral("bridgeProfiles")), QByteArray("garbage"));
    }

    void aClientChangeSavesLiveNamesAndEndpoints()
    {
        storeProfiles({machine("pairing", 0, localEndpoint), machine("B", 1)});
        auto fleet = makeFleet();
        QSignalSpy changed(fleet.get(), &BridgeFleet::machinesChanged);
        auto *client = fleet->session(QStringLiteral("B"));
        client->setMachineName(QStringLiteral("Studio"));
        client->setEndpoint(QStringLiteral("https://studio.tailnet.ts.net"));

        // The fleet speaks and saves after the client's change is applied, not during it.
        QCOMPARE(changed.count(), 0);
        QTRY_VERIFY(changed.count() > 0);
        const auto stored = storedProfiles();
        QCOMPARE(stored.at(1), (BridgeProfile{"B", "Studio", "https://studio.tailnet.ts.net", 1}));
        QCOMPARE(fleet->profiles().at(1), machine("B", 1));
        QCOMPARE(fleet->profile(QStringLiteral("B")).name, QStringLiteral("Studio"));
    }

    void addingTakesTheLowestFreeSlot_data()
    {
        QTest::addColumn<QList<int>>("takenSlots");
        QTest::addColumn<int>("expectedSlot");

        QTest::newRow("slots 0, 1 and 3 give 2") << QList<int>{0, 1, 3} << 2;
        QTest::newRow("slots 0 to 3 give 4") << QList<int>{0, 1, 2, 3} << 4;
        QTest::newRow("a free slot 0 is taken first") << QList<int>{2} << 0;
        QTest::newRow("duplicated slots still leave the lowest free one") << QList<int>{0, 0, 2, 2} << 1;
        QTest::newRow("five machines add nothing") << QList<int>{0, 1, 2, 3, 4} << -1;
    }

    void addingTakesTheLowestFreeSlot()
    {
        QFETCH(QList<int>, takenSlots);
        QFETCH(int, expectedSlot);

        QList<BridgeProfile> profiles;
        for (int index = 0; index < takenSlots.size(); ++index)
            profiles.append(machine(index == 0 ? QStringLiteral("pairing") : QStringLiteral("M%1").arg(index),
                                    takenSlots.at(index)));
        storeProfiles(profiles);
        auto fleet = makeFleet();
        QVERIFY(fleet->canAddProfile() == (expectedSlot >= 0));
        QSignalSpy profilesChanged(fleet.get(), &BridgeFleet::profilesChanged);
        fleet->addProfile();

        if (expectedSlot < 0) {
            QCOMPARE(fleet->profiles(), profiles);
            QCOMPARE(profilesChanged.count(), 0);
            return;
        }
        QCOMPARE(fleet->profiles().size(), profiles.size() + 1);
        const auto added = fleet->profiles().last();
        QCOMPARE(added.slot, expectedSlot);
        QCOMPARE(added.name, QStringLiteral("Machine %1").arg(expectedSlot + 1));
        QCOMPARE(added.endpoint, QStringLiteral("https://"));
        QVERIFY(!QUuid::fromString(added.id).isNull());
        QCOMPARE(added.id, added.id.toUpper());
        QCOMPARE(added.id.size(), 36);
        QCOMPARE(fleet->session(added.id)->profileID(), added.id);
        QCOMPARE(fleet->session(added.id)->endpoint(), QStringLiteral("https://"));
        QCOMPARE(storedProfiles(), fleet->profiles());
        QCOMPARE(profilesChanged.count(), 1);
    }

    void removingForgetsTheMachineAndItsToken()
    {
        storeProfiles({machine("pairing", 0, localEndpoint), machine("B", 1), machine("C", 2)});
        saveKeychainItem(QStringLiteral("token-b"), QStringLiteral("B"));
        saveKeychainItem(QStringLiteral("token-c"), QStringLiteral("C"));
        auto fleet = makeFleet();
        auto *first = fleet->session(QStringLiteral("pairing"));
        QPointer<Remote> removed = fleet->session(QStringLiteral("B"));
        QCOMPARE(removed->token(), QStringLiteral("token-b"));

        fleet->removeProfile(QStringLiteral("pairing"));
        QCOMPARE(fleet->profiles().size(), 3);
        QVERIFY(!fleet->canRemoveProfile(QStringLiteral("pairing")));

        fleet->removeProfile(QStringLiteral("B"));
        QCOMPARE(ids(fleet->profiles()), (QStringList{"pairing", "C"}));
        QCOMPARE(ids(storedProfiles()), (QStringList{"pairing", "C"}));
        QCOMPARE(fleet->session(QStringLiteral("B")), first);
        QCOMPARE(fleet->profile(QStringLiteral("B")).id, QStringLiteral("pairing"));
        QCOMPARE(readKeychainItem(QStringLiteral("B")), QString());
        QCOMPARE(readKeychainItem(QStringLiteral("C")), QStringLiteral("token-c"));
        QTRY_VERIFY(removed.isNull());
    }

    void aRemovedMachineTakesItsBridgesOutgoingRequestsAlong()
    {
        storeProfiles({machine("pairing", 0, localEndpoint), machine("B", 1), machine("C", 2), machine("D", 3)});
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("bridge-id-B"), QStringLiteral("bridge-b"));
        defaults.setString(QStringLiteral("bridge-id-C"), QStringLiteral("bridge-shared"));
        defaults.setString(QStringLiteral("bridge-id-D"), QStringLiteral("bridge-shared"));
        for (const auto &bridge : {"bridge-b", "bridge-shared"})
            defaults.setData(QStringLiteral("project-outgoing-") + QLatin1String(bridge), "[]");
        auto fleet = makeFleet();

        fleet->removeProfile(QStringLiteral("B"));
        QVERIFY(!defaults.contains(QStringLiteral("project-outgoing-bridge-b")));
        // Another machine still reaches the same bridge and shows its requests.
        fleet->removeProfile(QStringLiteral("C"));
        QVERIFY(defaults.contains(QStringLiteral("project-outgoing-bridge-shared")));
        fleet->removeProfile(QStringLiteral("D"));
        QVERIFY(!defaults.contains(QStringLiteral("project-outgoing-bridge-shared")));
    }

    void unknownIDsFallBackToTheFirstProfile()
    {
        storeProfiles({machine("pairing", 0, localEndpoint), machine("B", 3)});
        auto fleet = makeFleet();
        fleet->session(QStringLiteral("pairing"))->setMachineName(QStringLiteral("Live first"));
        fleet->session(QStringLiteral("B"))->setMachineName(QStringLiteral("Live B"));

        QCOMPARE(fleet->session(QStringLiteral("nobody")), fleet->session(QStringLiteral("pairing")));
        // The fallback keeps the stored name: the live name belongs to the id that was asked for.
        QCOMPARE(fleet->profile(QStringLiteral("nobody")), machine("pairing", 0, localEndpoint));
        const auto known = fleet->profile(QStringLiteral("B"));
        QCOMPARE(known.name, QStringLiteral("Live B"));
        QCOMPARE(known.slot, 3);
    }

    void machineColors_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("sameAs");
        QTest::newRow("below 0 is blue") << -3 << 0;
        QTest::newRow("above 4 is purple") << 9 << 4;
        QTest::newRow("slot 4 is purple") << 4 << 4;
    }

    void machineColors()
    {
        QFETCH(int, slot);
        QFETCH(int, sameAs);
        QCOMPARE(BridgeFleet::machineColor(slot), BridgeFleet::machineColor(sameAs));
        QSet<QRgb> distinct;
        for (int each = 0; each < 5; ++each)
            distinct.insert(BridgeFleet::machineColor(each).rgb());
        QCOMPARE(distinct.size(), 5);
        QVERIFY(BridgeFleet::machineColor(0).blue() > BridgeFleet::machineColor(0).red());
        QVERIFY(BridgeFleet::machineColor(1).red() > BridgeFleet::machineColor(1).blue());
    }

    void startConnectsOnlyProfilesWithATokenAndRepeatsHarmlessly()
    {
        FakeBridge paired, unpaired;
        for (auto *bridge : {&paired, &unpaired}) {
            bridge->route("GET", QStringLiteral("/health"),
                          FakeBridge::Reply::json(
                              {{"online", true}, {"bridgeID", QUuid::createUuid().toString(QUuid::WithoutBraces)}}));
            FakeBridge::Reply held;
            held.hold = true;
            bridge->route("GET", QStringLiteral("/events"), held);
            bridge->route("GET", QStringLiteral("*"), FakeBridge::Reply::json({}));
            bridge->route("POST", QStringLiteral("*"), FakeBridge::Reply::json({}));
        }
        storeProfiles({machine("A", 1, paired.endpoint()), machine("B", 2, unpaired.endpoint())});
        saveKeychainItem(QStringLiteral("paired-token"), QStringLiteral("A"));
        auto fleet = makeFleet();
        auto *client = fleet->session(QStringLiteral("A"));

        fleet->start();
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), 10000);
        QCOMPARE(fleet->connectedMachineCount(), 1);
        QCOMPARE(unpaired.count(QStringLiteral("/health")), 0);
        QVERIFY(!fleet->session(QStringLiteral("B"))->connected());

        const auto handshakes = paired.count(QStringLiteral("/health"));
        fleet->start();
        QCoreApplication::processEvents();
        QVERIFY(client->connected());
        QCOMPARE(paired.count(QStringLiteral("/health")), handshakes);
        QCOMPARE(unpaired.count(QStringLiteral("/health")), 0);
    }

    void aNewNetworkPathReconnectsEveryMachine()
    {
        storeProfiles({machine("A", 1), machine("B", 2)});
        auto monitor = std::make_unique<FakeNetworkPathMonitor>();
        auto *path = monitor.get();
        BridgeFleet fleet(std::move(monitor));
        const QList<QNetworkAccessManager *> before{fleet.session(QStringLiteral("A"))->eventSession(),
                                                    fleet.session(QStringLiteral("B"))->eventSession()};
        fleet.start();
        fleet.start();
        QCOMPARE(path->starts, 1);

        path->feed(FakeNetworkPathMonitor::usable({{QStringLiteral("eth0"), 2}}));
        path->feed(FakeNetworkPathMonitor::usable({{QStringLiteral("wlan0"), 3}}));
        // A reconnect gives each client a fresh event session.
        QTRY_VERIFY_WITH_TIMEOUT(fleet.session(QStringLiteral("A"))->eventSession() != before.at(0), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fleet.session(QStringLiteral("B"))->eventSession() != before.at(1), 10000);
    }
};

QUILLMAR_TEST(BridgeProfilesTest)
#include "BridgeProfilesTest.moc"
