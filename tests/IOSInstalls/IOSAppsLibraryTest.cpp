#include "IOSInstalls/IOSAppsAcrossMachines.h"
#include "IOSInstalls/IOSAppsLibrary.h"
#include "IOSInstalls/InstallLinksBus.h"

#include "Core/Json.h"
#include "IOSBridgeFixtures.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace IOSBridgeTest;
using namespace std::chrono_literals;

namespace {
QJsonObject app(const QString &id, const QString &bundle, const QString &version = QStringLiteral("1.0"),
                const QString &build = QStringLiteral("1"))
{
    return {{"id", id},         {"name", id},          {"bundleIdentifier", bundle}, {"projectName", "Tools"},
            {"version", version}, {"build", build}, {"canDistribute", true}};
}

QJsonObject libraryReply(const QList<QJsonObject> &apps, bool scanning = false, double updated = 100)
{
    return {{"apps", arrayOf(apps)}, {"scanning", scanning}, {"updated", updated}};
}

QStringList visibleIDs(const IOSAppsLibrary &library)
{
    QStringList ids;
    for (const auto &each : library.visibleAppList())
        ids.append(each.value("id").toString());
    return ids;
}

using Merge = QHash<QString, QSet<QString>>;
} // namespace

class IOSAppsLibraryTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

private Q_SLOTS:
    void init()
    {
        start();
        clock = std::make_unique<ManualClock>();
        remote->setBridgeBuild(QStringLiteral("62"));
        bridge->route("GET", QStringLiteral("/ios/apps"), FakeBridge::Reply::json(libraryReply({app("a", "com.a")})));
    }

    void cleanup() { stop(); }

    void scanGates_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("message");
        const auto update = QStringLiteral("Update this computer\u2019s bridge to build 57 for automatic discovery "
                                           "across projects.");
        QTest::newRow("offline") << false << QStringLiteral("62") << false << QString();
        QTest::newRow("56") << true << QStringLiteral("56") << false << update;
        QTest::newRow("empty") << true << QString() << false << update;
        QTest::newRow("57") << true << QStringLiteral("57") << true << QString();
    }

    void scanGates()
    {
        QFETCH(bool, connected);
        QFETCH(QString, build);
        QFETCH(bool, sent);
        QFETCH(QString, message);
        setConnected(*remote, connected);
        remote->setBridgeBuild(build);
        IOSAppsLibrary library(remote.get(), clock.get());
        wait(library.scan(true));
        QCOMPARE(bridge->count(QStringLiteral("/ios/apps")), sent ? 1 : 0);
        if (sent)
            QCOMPARE(bridge->requests(QStringLiteral("/ios/apps")).first().target, QStringLiteral("/ios/apps?refresh=1"));
        QCOMPARE(library.message(), message);
    }

    void savedCopyErrorsAndSearch()
    {
        auto reply = libraryReply({app("a", "com.a"), app("b", "com.B.Tool")}, true, 1700000000);
        reply["errors"] = QJsonArray{QJsonObject{{"project", "Photos"}, {"message", "bad IPA"}},
                                     QJsonObject{{"message", "unreadable"}}};
        bridge->route("GET", QStringLiteral("/ios/apps"), FakeBridge::Reply::json(reply));
        IOSAppsLibrary library(remote.get(), clock.get());
        QSignalSpy reported(&library, &IOSAppsLibrary::appsUpdated);
        wait(library.scan(false));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(library.message(), QStringLiteral("Photos: bad IPA\n: unreadable"));
        QVERIFY(library.scanning());
        QCOMPARE(parseJsonObject(UserDefaults::standard().data("other-ios-apps-p").value_or(QByteArray())), reply);
        // Only the merge's ids show; the search reads name, project and bundle without case.
        QCOMPARE(visibleIDs(library), QStringList());
        library.setVisibleIDs({"a", "b"});
        QCOMPARE(visibleIDs(library), (QStringList{"a", "b"}));
        library.setSearch(QStringLiteral("com.b"));
        QCOMPARE(visibleIDs(library), QStringList{"b"});
        library.setSearch({});

        bridge->route("GET", QStringLiteral("/ios/apps"), FakeBridge::Reply::error(500, "Scan failed."));
        wait(library.scan(false));
        QCOMPARE(library.message(), QStringLiteral("Could not refresh the iOS app library. Scan failed."));
        QCOMPARE(library.apps()->rowCount(), 2);
        QVERIFY(!library.loading());

        // Offline after a restart: the saved list, and no request.
        setConnected(*remote, false);
        IOSAppsLibrary restarted(remote.get(), clock.get());
        restarted.startWatching();
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(restarted.apps()->rowCount(), 2);
        QCOMPARE(restarted.message(), QString());
        QVERIFY(!restarted.canScan());
    }

    void publishRules()
    {
        remote->setBridgeBuild(QStringLiteral("58"));
        bridge->route("POST", QStringLiteral("/ios/distribution"), FakeBridge::Reply::json({}));
        IOSAppsLibrary library(remote.get(), clock.get());
        QSignalSpy notices(&InstallLinksBus::instance(), &InstallLinksBus::linksChanged);
        auto textTrue = app("t", "com.t");
        textTrue["canDistribute"] = "true";
        QVERIFY(!library.canPublish(textTrue));
        QVERIFY(library.canPublish(app("a", "com.a")));

        wait(library.publish(app("a", "com.a"), QStringLiteral("v2")));
        QCOMPARE(library.message(), QStringLiteral("Update this computer\u2019s bridge to build 59 to choose a specific "
                                                   "version."));
        QCOMPARE(bridge->count(QStringLiteral("/ios/distribution")), 0);

        auto reply = FakeBridge::Reply::json({});
        reply.hold = true;
        bridge->route("POST", QStringLiteral("/ios/distribution"), reply);
        auto running = startTask(library.publish(app("a", "com.a"), QString()));
        QTRY_COMPARE(bridge->heldCount(), 1);
        QCOMPARE(library.publishing(), std::optional<QString>(QStringLiteral("a")));
        QVERIFY(!library.canPublish(app("b", "com.b")));
        bridge->release();
        QTRY_VERIFY(running->finished);
        const auto body = bridge->requests(QStringLiteral("/ios/distribution")).last().json();
        QCOMPARE(body.value("libraryApp").toString(), QStringLiteral("a"));
        QCOMPARE(body.value("version").toString(), QString());
        QCOMPARE(body.value("baseURL").toString(), remote->endpoint());
        QCOMPARE(library.message(), QStringLiteral("Creating a\u2019s signed distribution link. Open this app\u2019s "
                                                   "details for progress and Share link."));
        QCOMPARE(notices.size(), 1);
        QVERIFY(!library.publishing());

        bridge->route("POST", QStringLiteral("/ios/distribution"), FakeBridge::Reply::error(400, "Not signed."));
        wait(library.publish(app("a", "com.a"), QString()));
        QCOMPARE(library.message(), QStringLiteral("Check saved link status before trying again. Not signed."));
        QCOMPARE(notices.size(), 1);
    }

    void newestCopies_data()
    {
        QTest::addColumn<QList<QJsonObject>>("first");
        QTest::addColumn<QList<QJsonObject>>("second");
        QTest::addColumn<QList<bool>>("connected");
        QTest::addColumn<Merge>("expected");
        const QList<bool> both{true, true};
        QTest::newRow("1.10 beats 1.9") << QList{app("a1", "com.x", "1.9")} << QList{app("b1", "com.x", "1.10")}
                                        << both << Merge{{"B", {"b1"}}};
        QTest::newRow("build 10 beats 9, first listed")
            << QList{app("a1", "com.x", "2", "10")} << QList{app("b1", "com.x", "2", "9")} << both
            << Merge{{"A", {"a1"}}};
        QTest::newRow("tie, first offline") << QList{app("a1", "com.x")} << QList{app("b1", "com.x")}
                                            << QList<bool>{false, true} << Merge{{"B", {"b1"}}};
        QTest::newRow("tie, both online") << QList{app("a1", "com.x")} << QList{app("b1", "com.x")} << both
                                          << Merge{{"A", {"a1"}}};
        QTest::newRow("tie, both offline") << QList{app("a1", "com.x")} << QList{app("b1", "com.x")}
                                           << QList<bool>{false, false} << Merge{{"A", {"a1"}}};
        QTest::newRow("twice in one list")
            << QList{app("a1", "com.x"), app("a2", "com.x"), app("a3", "com.y", "1", "1"), app("a4", "com.y", "1", "2")}
            << QList<QJsonObject>{} << both << Merge{{"A", {"a1", "a4"}}};
        QTest::newRow("no bundle") << QList{app("a1", "")} << QList<QJsonObject>{} << both << Merge{};
    }

    void newestCopies()
    {
        QFETCH(QList<QJsonObject>, first);
        QFETCH(QList<QJsonObject>, second);
        QFETCH(QList<bool>, connected);
        QFETCH(Merge, expected);
        IOSAppsAcrossMachines::Inventories inventories{{"A", first}};
        if (!second.isEmpty())
            inventories.insert("B", second);
        const auto merged = IOSAppsAcrossMachines::newestCopies(
            {"A", "B", "C"}, inventories, [&](const QString &id) { return connected.value(id == u"A" ? 0 : 1); });
        QCOMPARE(merged, expected);
    }
};

QUILLMAR_TEST(IOSAppsLibraryTest)
#include "IOSAppsLibraryTest.moc"
