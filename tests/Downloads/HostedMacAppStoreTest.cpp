#include "Downloads/HostedMacAppStore.h"

#include "Core/Json.h"
#include "DownloadsFixtures.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTest>

using namespace DownloadsTest;
using namespace std::chrono_literals;

namespace {
QJsonObject app(const QString &id, const QString &name = {}, const QString &description = {},
                const QString &project = {})
{
    return {{"id", id}, {"name", name.isEmpty() ? id : name}, {"description", description}, {"projectName", project}};
}

QJsonObject appsReply(const QList<QJsonObject> &apps, bool scanning = false, double updated = 100,
                      const QJsonArray &errors = {})
{
    QJsonArray list;
    for (const auto &each : apps)
        list.append(each);
    return {{"apps", list}, {"scanning", scanning}, {"updated", updated}, {"errors", errors}};
}

QStringList ids(const HostedMacAppStore &store)
{
    QStringList result;
    for (const auto &each : store.apps()->rowValues())
        result.append(each.value("id").toString());
    return result;
}

QStringList filteredNames(const HostedMacAppStore &store)
{
    QStringList result;
    for (int row = 0; row < store.filteredApps()->rowCount(); ++row)
        result.append(store.filteredApps()->index(row, 0).data().toString());
    return result;
}

const QString build57 = QStringLiteral("Update this computer\u2019s bridge to build 57 to browse its project App Store.");
const QString savedKey = QStringLiteral("project-app-store-p");
} // namespace

class HostedMacAppStoreTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

    std::unique_ptr<HostedMacAppStore> store(const QString &search = {})
    {
        return std::make_unique<HostedMacAppStore>(remote.get(), search, clock.get());
    }

    int scans() const { return bridge->count(QStringLiteral("/apps")); }

private Q_SLOTS:
    void init()
    {
        start();
        remote->setBridgeBuild(QStringLiteral("62"));
        clock = std::make_unique<ManualClock>();
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(appsReply({app("a")})));
    }

    void cleanup() { stop(); }

    void scanRules_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("message");
        QTest::newRow("disconnected") << false << "62" << false << "";
        QTest::newRow("build 56") << true << "56" << false << build57;
        QTest::newRow("no build") << true << "" << false << build57;
        QTest::newRow("letters") << true << "57a" << false << build57;
        QTest::newRow("too large") << true << "99999999999999999999" << false << build57;
        QTest::newRow("build 57") << true << "57" << true << "";
        QTest::newRow("build +57") << true << "+57" << true << "";
    }

    void scanRules()
    {
        QFETCH(bool, connected);
        QFETCH(QString, build);
        QFETCH(bool, sent);
        QFETCH(QString, message);
        setConnected(*remote, connected);
        remote->setBridgeBuild(build);
        auto apps = store();
        wait(apps->scan(false));
        QCOMPARE(scans(), sent ? 1 : 0);
        QCOMPARE(apps->message(), message);
        QCOMPARE(ids(*apps), sent ? QStringList{"a"} : QStringList());
        QVERIFY(!apps->loading());
    }

    void aScanInFlightIsNotRepeated()
    {
        auto reply = FakeBridge::Reply::json(appsReply({app("a")}));
        reply.hold = true;
        bridge->route("GET", QStringLiteral("/apps"), reply);
        auto apps = store();
        auto first = startTask(apps->scan(true));
        QTRY_COMPARE(bridge->heldCount(), 1);
        QVERIFY(apps->loading());
        QVERIFY(!apps->canRefresh());
        wait(apps->scan(false));
        bridge->release();
        QTRY_VERIFY(first->finished);
        QCOMPARE(scans(), 1);
        QCOMPARE(bridge->requests(QStringLiteral("/apps")).first().target, QStringLiteral("/apps?refresh=1"));
        QVERIFY(!apps->loading());
    }

    void repliesAreAppliedSavedAndTheirErrorsListed()
    {
        const auto live = appsReply({app("a"), app("b")}, true, 1700000000.5,
                                    QJsonArray{QJsonObject{{"project", "Photos"}, {"message", "bad package"}},
                                               QJsonObject{{"message", "no project"}}, QJsonValue(5)});
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(live));
        auto apps = store();
        wait(apps->scan(false));
        QCOMPARE(ids(*apps), (QStringList{"a", "b"}));
        QVERIFY(apps->scanning());
        QCOMPARE(apps->updated(), 1700000000.5);
        // A list with a non-object is no list of objects: no lines at all.
        QCOMPARE(apps->message(), QString());
        QCOMPARE(parseJsonObject(UserDefaults::standard().data(savedKey).value_or(QByteArray())), live);

        auto withErrors = live;
        withErrors["errors"] = QJsonArray{QJsonObject{{"project", "Photos"}, {"message", "bad package"}},
                                          QJsonObject{{"message", "no project"}}};
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(withErrors));
        wait(apps->scan(false));
        QCOMPARE(apps->message(), QStringLiteral("Photos: bad package\n: no project"));

        // Failures keep the list and the saved copy.
        const QList<QPair<FakeBridge::Reply, QString>> failures{
            {FakeBridge::Reply::error(500, QStringLiteral("Scan broke.")), QStringLiteral("Scan broke.")},
            {FakeBridge::Reply::bytes("[1, 2]"), QString()},
        };
        for (const auto &[reply, reason] : failures) {
            bridge->route("GET", QStringLiteral("/apps"), reply);
            wait(apps->scan(false));
            QVERIFY2(apps->message().startsWith(QStringLiteral("Could not refresh. Showing saved apps. ") + reason),
                     qPrintable(apps->message()));
            QCOMPARE(ids(*apps), (QStringList{"a", "b"}));
            QVERIFY(!apps->loading());
            QCOMPARE(parseJsonObject(UserDefaults::standard().data(savedKey).value_or(QByteArray())), withErrors);
        }

        // The next good reply clears the message; one without "apps" empties the list and is saved as it came.
        const QJsonObject bare{{"updated", "soon"}};
        bridge->route("GET", QStringLiteral("/apps"), FakeBridge::Reply::json(bare));
        wait(apps->scan(false));
        QCOMPARE(apps->message(), QString());
        QCOMPARE(ids(*apps), QStringList());
        QVERIFY(!apps->scanning());
        QCOMPARE(apps->updated(), 0.0);
        QCOMPARE(parseJsonObject(UserDefaults::standard().data(savedKey).value_or(QByteArray())), bare);
    }

    void rowsFollowTheirIds()
    {
        auto apps = store();
        apps->apply(appsReply({app("a"), app("b"), app("c")}));
        QList<QPersistentModelIndex> kept{apps->apps()->index(0), apps->apps()->index(2)};
        int inserted = 0, removed = 0, changed = 0;
        connect(apps->apps(), &QAbstractItemModel::rowsInserted, this, [&] { ++inserted; });
        connect(apps->apps(), &QAbstractItemModel::rowsRemoved, this, [&] { ++removed; });
        connect(apps->apps(), &QAbstractItemModel::dataChanged, this, [&] { ++changed; });
        apps->apply(appsReply({app("a"), app("c", "C2"), app("d"), app("d", "second d")}));
        QCOMPARE(ids(*apps), (QStringList{"a", "c", "d"}));
        QCOMPARE((QList<int>{inserted, removed, changed}), (QList<int>{1, 1, 1}));
        QCOMPARE(kept.at(0).row(), 0);
        QCOMPARE(kept.at(1).data().toString(), QStringLiteral("C2"));
    }

    void savedCopyWatchAndConnectTrigger()
    {
        // A copy saved while the bridge scanned: restored, and the loop waits 3 s between rounds.
        UserDefaults::standard().setData(savedKey, compactJson(appsReply({app("saved")}, true, 50)));
        setConnected(*remote, false);
        auto apps = store();
        apps->startWatching();
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(ids(*apps), QStringList{"saved"});
        QCOMPARE(apps->updated(), 50.0);
        QCOMPARE(apps->message(), QString());
        QCOMPARE(clock->asked().last(), std::chrono::milliseconds(3s));
        clock->advance(3s);
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(scans(), 0);

        // Connecting scans at once; the live reply says it is done, so the next round waits 30 s.
        setConnected(*remote, true);
        QTRY_COMPARE(scans(), 1);
        QTRY_COMPARE(ids(*apps), QStringList{"a"});
        clock->advance(3s);
        QTRY_COMPARE(scans(), 2);
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(clock->asked().last(), std::chrono::milliseconds(30s));
        clock->advance(29s);
        QTest::qWait(20);
        QCOMPARE(scans(), 2);
        clock->advance(1s);
        QTRY_COMPARE(scans(), 3);

        // Leaving the screen stops the loop; showing it again restores and scans at once.
        QTRY_COMPARE(clock->sleeping(), 1);
        apps->stopWatching();
        QTRY_COMPARE(clock->sleeping(), 0);
        clock->advance(60s);
        QTest::qWait(20);
        QCOMPARE(scans(), 3);
        apps->startWatching();
        QTRY_COMPARE(scans(), 4);
    }

    void unreadableSavedCopies_data()
    {
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("not JSON") << QByteArray("{nope");
        QTest::newRow("an array") << QByteArray("[{\"apps\": []}]");
    }

    void unreadableSavedCopies()
    {
        QFETCH(QByteArray, saved);
        UserDefaults::standard().setData(savedKey, saved);
        auto apps = store();
        apps->apply(appsReply({app("kept")}));
        apps->restoreSaved();
        QCOMPARE(ids(*apps), QStringList{"kept"});
        QCOMPARE(apps->message(), QString());
    }

    void filteredApps_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("empty") << "" << QStringList{"Lens", "Notes", "Tools"};
        QTest::newRow("description, any case") << "photo" << QStringList{"Lens"};
        QTest::newRow("project") << "WORK" << QStringList{"Notes"};
        QTest::newRow("a space joins the texts") << " " << QStringList{"Lens", "Notes", "Tools"};
        QTest::newRow("across the join, an empty text kept") << "notes  work" << QStringList{"Notes"};
        QTest::newRow("not trimmed") << "lens " << QStringList{"Lens"};
        QTest::newRow("nothing") << "zebra" << QStringList{};
    }

    void filteredApps()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        auto apps = store();
        apps->apply(appsReply({app("1", "Lens", "Photo editing"), app("2", "Notes", "", "Work"),
                               {{"id", "3"}, {"name", "Tools"}, {"description", 7}}}));
        apps->setSearch(search);
        QCOMPARE(filteredNames(*apps), names);
        // A store made with the text filters by it from the start.
        QCOMPARE(filteredNames(*store(search)), QStringList());
        auto made = store(search);
        made->apply(appsReply({app("1", "Lens", "Photo editing"), app("2", "Notes", "", "Work"),
                               {{"id", "3"}, {"name", "Tools"}, {"description", 7}}}));
        QCOMPARE(filteredNames(*made), names);
    }

    void versionDownloads_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("sent");
        QTest::newRow("current build on any bridge") << "10" << "" << true;
        QTest::newRow("a version on build 58") << "58" << "v1" << false;
        QTest::newRow("a version on no build") << "" << "v1" << false;
        QTest::newRow("a version on build 59") << "59" << "v1" << true;
    }

    void versionDownloads()
    {
        QFETCH(QString, build);
        QFETCH(QString, version);
        QFETCH(bool, sent);
        remote->setBridgeBuild(build);
        bridge->route("POST", QStringLiteral("/apps/download"),
                      FakeBridge::Reply::json({{"id", "d1"}}));
        bridge->route("GET", QStringLiteral("/downloads/status/d1"),
                      FakeBridge::Reply::json({{"status", "ready"}, {"filename", "lens_1.0-1_all.deb"}}));
        bridge->route("GET", QStringLiteral("/downloads/file/d1"), FakeBridge::Reply::bytes("package"));
        auto apps = store();
        wait(apps->download(app("lens", "Lens"), version));
        QCOMPARE(bridge->count(QStringLiteral("/apps/download")), sent ? 1 : 0);
        QVERIFY(!apps->downloading());
        if (!sent) {
            QCOMPARE(apps->message(),
                     QStringLiteral("Update this computer\u2019s bridge to build 59 to choose a specific version."));
            QVERIFY(apps->downloaded().isEmpty());
            return;
        }
        QCOMPARE(bridge->requests(QStringLiteral("/apps/download")).first().json(),
                 (QJsonObject{{"id", "lens"}, {"version", version}}));
        QCOMPARE(apps->message(), QStringLiteral("Download complete. Choose where to save lens_1.0-1_all.deb."));
        QVERIFY(apps->save());
        QFile file(apps->downloaded());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("package"));
    }

    void oneDownloadAtATimeAndFailuresKeepTheFile()
    {
        bridge->route("POST", QStringLiteral("/apps/download"), FakeBridge::Reply::json({{"id", "d1"}}));
        bridge->route("GET", QStringLiteral("/downloads/status/d1"),
                      FakeBridge::Reply::json({{"status", "ready"}, {"filename", "a.deb"}}));
        bridge->route("GET", QStringLiteral("/downloads/file/d1"), FakeBridge::Reply::bytes("package"));
        auto apps = store();
        wait(apps->download(app("a", "Alpha"), {}));
        const auto first = apps->downloaded();
        QVERIFY(!first.isEmpty());

        // While one runs, the store refuses a second; the Download buttons follow canDownload.
        bridge->route("GET", QStringLiteral("/downloads/status/d1"), FakeBridge::Reply::json({{"status", "preparing"}}));
        apps->startDownload(app("a", "Alpha"));
        QTRY_VERIFY(apps->downloading() == std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(apps->message(), QStringLiteral("Preparing Alpha\u2026"));
        QVERIFY(!apps->canDownload());
        apps->startDownload(app("b"));
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(bridge->count(QStringLiteral("/apps/download")), 2);
        bridge->route("GET", QStringLiteral("/downloads/status/d1"),
                      FakeBridge::Reply::json({{"status", "failed"}, {"error", "Gone."}}));
        clock->advance(1s);
        QTRY_VERIFY(!apps->downloading());
        QCOMPARE(apps->message(), QStringLiteral("Gone."));
        QCOMPARE(apps->downloaded(), first);

        // A failed save keeps the file for another try; a saved one names it.
        apps->saveFailed(QStringLiteral("The disk is full."));
        QCOMPARE(apps->message(), QStringLiteral("The disk is full."));
        QCOMPARE(apps->downloaded(), first);
        apps->saveSucceeded(QStringLiteral("/home/u/Apps/a.deb"));
        QCOMPARE(apps->message(), QStringLiteral("Saved a.deb"));
    }

    void aDownloadWhoseStoreIsGoneStops()
    {
        bridge->route("POST", QStringLiteral("/apps/download"), FakeBridge::Reply::json({{"id", "d1"}}));
        bridge->route("GET", QStringLiteral("/downloads/status/d1"), FakeBridge::Reply::json({{"status", "preparing"}}));
        auto apps = store();
        apps->startDownload(app("a", "Alpha"));
        QTRY_COMPARE(clock->sleeping(), 1);
        apps.reset();
        QTRY_COMPARE(clock->sleeping(), 0);
        clock->advance(5s);
        QTest::qWait(50);
        QCOMPARE(bridge->count(QStringLiteral("/downloads/status/d1")), 1);
    }
};

QUILLMAR_TEST(HostedMacAppStoreTest)
#include "HostedMacAppStoreTest.moc"
