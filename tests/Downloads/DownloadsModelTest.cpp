#include "Downloads/DownloadsModel.h"

#include "../BridgeClient/ClientTestSupport.h"
#include "BridgeClient/RelayRoute.h"
#include "Downloads/ArtifactListModel.h"
#include "DownloadsFixtures.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RowSignalSpy.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace DownloadsTest;

namespace {
// How one download run goes: what the bridge answers at each step, and what the screen ends with.
struct RunCase
{
    QJsonObject prepared{{"id", "d1"}};
    QList<QJsonObject> statuses;
    FakeBridge::Reply file = FakeBridge::Reply::bytes("zip bytes");
    bool statusDrops = false;
    QString message;
    bool fetched = false;
    bool fetchAsked = false;
    // Status requests sent; a dropped connection may be sent again once by the network stack.
    int polls = 0;
    int morePolls = 0;
    QString statusPath = QStringLiteral("/downloads/status/d1");
};

QJsonObject status(const QString &value, const QJsonObject &more = {})
{
    auto reply = more;
    reply.insert("status", value);
    return reply;
}
} // namespace

Q_DECLARE_METATYPE(RunCase)
Q_DECLARE_METATYPE(FakeBridge::Reply)

class DownloadsModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;
    std::unique_ptr<ManualClock> clock;

    std::unique_ptr<DownloadsModel> model() { return std::make_unique<DownloadsModel>(remote.get(), clock.get()); }

    // Runs the clock until the model's download has ended.
    void runDownload(DownloadsModel &downloads)
    {
        for (int step = 0; step < 50 && downloads.working(); ++step) {
            QTRY_VERIFY(!downloads.working() || clock->sleeping() > 0);
            if (clock->sleeping() > 0)
                clock->advance(std::chrono::seconds(1));
        }
        QTRY_VERIFY(!downloads.working());
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge);
        clock = std::make_unique<ManualClock>();
        bridge->route("GET", QStringLiteral("/downloads/catalog"), catalogue({}));
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
        clock.reset();
    }

    void defaultProjectIsChosenOnAppearance_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("chosen");
        QTest::newRow("Quillmar although not first") << QStringList{"B", "Quillmar", "A"} << 1;
        QTest::newRow("letter case differs: the first") << QStringList{"quillmar", "Tools"} << 0;
        QTest::newRow("no projects: none") << QStringList{} << -1;
    }

    void defaultProjectIsChosenOnAppearance()
    {
        QFETCH(QStringList, names);
        QFETCH(int, chosen);
        QList<QJsonObject> projects;
        for (int i = 0; i < names.size(); ++i)
            projects.append(project(QString::number(i), names.at(i)));
        setProjects(*remote, projects);
        auto downloads = model();
        downloads->appear();
        QCOMPARE(downloads->projectID(), chosen < 0 ? QString() : QString::number(chosen));
        if (chosen < 0) {
            QTest::qWait(0);
            QCOMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 0);
            QVERIFY(!downloads->canDownloadSource());
        } else {
            QTRY_VERIFY(bridge->count(QStringLiteral("/downloads/catalog")) >= 1);
            QCOMPARE(bridge->requests(QStringLiteral("/downloads/catalog")).first().query(),
                     QStringLiteral("project=") + QString::number(chosen));
        }
    }

    void catalogueIsRead_data()
    {
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("version");
        QTest::newRow("version and build")
            << catalogue({artifact("a"), artifact("b", true)}, {{"version", "1.4"}, {"build", "52"}}) << 2
            << QStringLiteral("Version 1.4 · Build 52");
        QTest::newRow("no build") << catalogue({}, {{"version", "2.0"}}) << 0
                                  << QStringLiteral("Version 2.0 · Build unknown");
        QTest::newRow("empty version") << catalogue({}, {{"version", ""}}) << 0
                                       << QStringLiteral("Version unknown · Build unknown");
        QTest::newRow("one id twice is one row") << catalogue({artifact("a"), artifact("a", true)}) << 1
                                                 << QStringLiteral("Version unknown · Build unknown");
    }

    void catalogueIsRead()
    {
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(int, rows);
        QFETCH(QString, version);
        bridge->route("GET", QStringLiteral("/downloads/catalog"), reply);
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("a b&c"));
        QTRY_COMPARE(downloads->projectVersion(), version);
        QCOMPARE(downloads->artifacts()->rowCount(), rows);
        QCOMPARE(downloads->message(), QString());
        QCOMPARE(bridge->requests(QStringLiteral("/downloads/catalog")).first().query(),
                 QStringLiteral("project=a%20b%26c"));
    }

    void aReplyThatIsNoObjectIsAFailure()
    {
        bridge->route("GET", QStringLiteral("/downloads/catalog"), FakeBridge::Reply::bytes("[1, 2]"));
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        QTRY_VERIFY(!downloads->message().isEmpty());
        QCOMPARE(downloads->artifacts()->rowCount(), 0);
        QCOMPARE(downloads->projectVersion(), QString());
    }

    void aFailedLoadEmptiesTheListAndKeepsTheVersion()
    {
        bridge->route("GET", QStringLiteral("/downloads/catalog"),
                      catalogue({artifact("a")}, {{"version", "1.4"}, {"build", "52"}}));
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        QTRY_COMPARE(downloads->artifacts()->rowCount(), 1);
        bridge->route("GET", QStringLiteral("/downloads/catalog"), FakeBridge::Reply::error(500, "The disk is gone."));
        wait(downloads->loadCatalog());
        QCOMPARE(downloads->message(), QStringLiteral("The disk is gone."));
        QCOMPARE(downloads->artifacts()->rowCount(), 0);
        QCOMPARE(downloads->projectVersion(), QStringLiteral("Version 1.4 · Build 52"));
        QVERIFY(downloads->transferShown());
    }

    void reloadsChangeOnlyTheRowsThatChanged()
    {
        bridge->route("GET", QStringLiteral("/downloads/catalog"), catalogue({artifact("a"), artifact("b")}));
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        QTRY_COMPARE(downloads->artifacts()->rowCount(), 2);
        RowSignalSpy rows(*downloads->artifacts());
        bridge->route("GET", QStringLiteral("/downloads/catalog"),
                      catalogue({artifact("a"), artifact("b", true), artifact("c")}));
        wait(downloads->loadCatalog());
        QCOMPARE(downloads->artifacts()->rowCount(), 3);
        QCOMPARE(rows.counts(), QStringLiteral("inserted 1, changed 1"));
        QCOMPARE(rows.inserted.first().at(1).toInt(), 2);
        QCOMPARE(rows.changed.first().at(0).toModelIndex().row(), 1);
    }

    void lateRepliesAreDropped()
    {
        FakeBridge::Reply held = catalogue({artifact("old")});
        held.hold = true;
        bridge->route("GET", QStringLiteral("/downloads/catalog"), [held](const FakeBridge::Request &request) {
            return request.query() == QStringLiteral("project=A") ? held : catalogue({artifact("new")});
        });
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("A"));
        QTRY_COMPARE(bridge->heldCount(), 1);
        downloads->setProjectID(QStringLiteral("B"));
        QTRY_COMPARE(downloads->artifacts()->rowCount(), 1);
        bridge->release();
        QTRY_COMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 2);
        QTest::qWait(50);
        QCOMPARE(downloads->artifacts()->at(0).id, QStringLiteral("new"));

        // The same project at another address: its reply is dropped too.
        bridge->route("GET", QStringLiteral("/downloads/catalog"),
                      [held](const FakeBridge::Request &) { return held; });
        auto task = startTask(downloads->loadCatalog());
        QTRY_COMPARE(bridge->heldCount(), 1);
        remote->setEndpoint(QStringLiteral("http://127.0.0.1:1"));
        bridge->release();
        QTRY_VERIFY(task->finished);
        QCOMPARE(downloads->artifacts()->at(0).id, QStringLiteral("new"));
        QCOMPARE(downloads->message(), QString());
    }

    void buildAndConnectionReload()
    {
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        QTRY_COMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 1);
        remote->setBridgeBuild(QStringLiteral("70"));
        QTRY_COMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 2);
        setConnected(*remote, true);
        QTRY_COMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 3);
        QVERIFY(downloads->canDownload());
        setConnected(*remote, false);
        QTest::qWait(50);
        QCOMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 3);
        QVERIFY(!downloads->canDownload());
        QVERIFY(!downloads->canDownloadSource());
    }

    void downloadRuns_data()
    {
        QTest::addColumn<RunCase>("run");
        const auto ready = status("ready", {{"filename", "App.zip"}});
        const auto preparing = status("preparing");
        RunCase threePolls;
        threePolls.statuses = {preparing, preparing, preparing, ready};
        threePolls.message = QStringLiteral("Choose where to save App.zip. You can reopen the save picker below if you "
                                            "cancel.");
        threePolls.fetched = true;
        threePolls.fetchAsked = true;
        threePolls.polls = 4;
        QTest::newRow("ready after three polls") << threePolls;

        RunCase capital;
        capital.statuses = {status("Ready", {{"filename", "App.zip"}}), status("Ready"),
                            status("failed", {{"error", "Stop."}})};
        capital.message = QStringLiteral("Stop.");
        capital.polls = 3;
        QTest::newRow("Ready is not ready") << capital;

        RunCase failed;
        failed.statuses = {preparing, status("failed", {{"error", "The build folder is gone."}})};
        failed.message = QStringLiteral("The build folder is gone.");
        failed.polls = 2;
        QTest::newRow("failed with its error") << failed;

        RunCase bare;
        bare.statuses = {status("failed")};
        bare.message = QStringLiteral("Download failed. Prepare the file again.");
        bare.polls = 1;
        QTest::newRow("failed without an error") << bare;

        RunCase noID;
        noID.prepared = {};
        noID.statusPath = QStringLiteral("/downloads/status/");
        noID.statuses = {status("failed", {{"error", "No such download."}})};
        noID.message = QStringLiteral("No such download.");
        noID.polls = 1;
        QTest::newRow("no id") << noID;

        RunCase cut;
        cut.statuses = {preparing};
        cut.statusDrops = true;
        cut.polls = 2;
        cut.morePolls = 1;
        QTest::newRow("a status request that fails ends the run") << cut;

        RunCase missing;
        missing.statuses = {ready};
        missing.file = FakeBridge::Reply::error(404, "gone");
        missing.message = QStringLiteral("Download failed. Prepare the file again.");
        missing.polls = 1;
        missing.fetchAsked = true;
        QTest::newRow("fetch answered 404") << missing;
    }

    void downloadRuns()
    {
        QFETCH(RunCase, run);
        bridge->route("POST", QStringLiteral("/downloads/prepare"), FakeBridge::Reply::json(run.prepared));
        for (const auto &reply : std::as_const(run.statuses))
            bridge->routeOnce("GET", run.statusPath + QStringLiteral("*"), FakeBridge::Reply::json(reply));
        FakeBridge::Reply after = FakeBridge::Reply::json(status("preparing"));
        after.dropConnection = run.statusDrops;
        bridge->route("GET", run.statusPath + QStringLiteral("*"), after);
        bridge->route("GET", QStringLiteral("/downloads/file/*"), run.file);
        setConnected(*remote, true);
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        auto seenMessages = std::make_shared<QStringList>();
        connect(downloads.get(), &DownloadsModel::messageChanged, this,
                [seenMessages, model = downloads.get()] { seenMessages->append(model->message()); });

        downloads->startDownload(QStringLiteral("art-1"));
        QCOMPARE(downloads->message(), QStringLiteral("Preparing download on your computer…"));
        QVERIFY(!downloads->canDownload());
        runDownload(*downloads);

        QVERIFY(bridge->count(run.statusPath) >= run.polls);
        QVERIFY(bridge->count(run.statusPath) <= run.polls + run.morePolls);
        QVERIFY(!downloads->working());
        if (run.message.isEmpty())
            QVERIFY(!downloads->message().isEmpty());
        else
            QCOMPARE(downloads->message(), run.message);
        QCOMPARE(!downloads->downloaded().isEmpty(), run.fetched);
        QCOMPARE(downloads->showingSaveLocation(), run.fetched);
        if (run.fetched) {
            QCOMPARE(QFileInfo(downloads->downloaded()).fileName(), QStringLiteral("App.zip"));
            QCOMPARE(QFile(downloads->downloaded()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                     QFile::Permissions());
            QFile file(downloads->downloaded());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("zip bytes"));
            QCOMPARE(clock->asked(), (QList<std::chrono::milliseconds>(3, std::chrono::seconds(1))));
            QVERIFY(seenMessages->contains(QStringLiteral("Downloading App.zip…")));
        }
        QCOMPARE(bridge->count(QStringLiteral("/downloads/file/d1")), run.fetchAsked ? 1 : 0);
        QCOMPARE(bridge->requests(QStringLiteral("/downloads/prepare")).first().json(),
                 (QJsonObject{{"project", "p1"}, {"artifact", "art-1"}}));
    }

    void aRelayedRunEndsAtTheFetch()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        const auto calls = transport->calls;
        auto polls = std::make_shared<int>(0);
        transport->answer = [polls](const FakeCloudTransport::Call &call) {
            if (call.path == QLatin1String("/downloads/prepare"))
                return CloudBridgeReply{R"({"id": "d1"})", 200};
            if (call.path.startsWith(QLatin1String("/downloads/status/")))
                return ++*polls < 2 ? CloudBridgeReply{R"({"status": "preparing"})", 200}
                                    : CloudBridgeReply{R"({"status": "ready", "filename": "App.zip"})", 200};
            return CloudBridgeReply{"{}", 200};
        };
        CloudBridgeTransport::replaceShared(std::move(transport));
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        remote->setEndpoint(QStringLiteral("icloud://6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        downloads->startDownload();
        runDownload(*downloads);
        CloudBridgeTransport::replaceShared(nullptr);
        QCOMPARE(downloads->message(),
                 QStringLiteral("Use a direct Tailscale bridge profile for this browser or download operation."));
        QVERIFY(downloads->downloaded().isEmpty());
        QStringList paths;
        for (const auto &call : std::as_const(*calls))
            paths.append(call.path);
        QVERIFY(paths.contains(QStringLiteral("/downloads/prepare")));
        QCOMPARE(paths.count(QStringLiteral("/downloads/status/d1")), 2);
        QVERIFY(!paths.contains(QStringLiteral("/downloads/file/d1")));
    }

    void theSourceIsAskedForWithoutAnArtifactKey()
    {
        bridge->route("POST", QStringLiteral("/downloads/prepare"), FakeBridge::Reply::error(500, "No disk space."));
        setConnected(*remote, true);
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        downloads->startDownload();
        downloads->startDownload(QStringLiteral("ignored while working"));
        QTRY_VERIFY(!downloads->working());
        QCOMPARE(downloads->message(), QStringLiteral("No disk space."));
        const auto prepared = bridge->requests(QStringLiteral("/downloads/prepare"));
        QCOMPARE(prepared.size(), 1);
        QCOMPARE(prepared.first().json(), (QJsonObject{{"project", "p1"}}));
    }

    void aRunWhoseScreenIsGoneStops()
    {
        bridge->route("POST", QStringLiteral("/downloads/prepare"), FakeBridge::Reply::json({{"id", "d1"}}));
        bridge->route("GET", QStringLiteral("/downloads/status/d1"), FakeBridge::Reply::json(status("preparing")));
        setConnected(*remote, true);
        auto downloads = model();
        downloads->setProjectID(QStringLiteral("p1"));
        downloads->startDownload();
        QTRY_COMPARE(clock->sleeping(), 1);
        downloads.reset();
        QTRY_COMPARE(clock->sleeping(), 0);
        clock->advance(std::chrono::seconds(5));
        QTest::qWait(50);
        QCOMPARE(bridge->count(QStringLiteral("/downloads/status/d1")), 1);
    }

    void savedAndFailedSavesAreTold()
    {
        auto downloads = model();
        downloads->saveSucceeded(QStringLiteral("/home/u/Builds/Build.zip"));
        QCOMPARE(downloads->message(), QStringLiteral("Saved: Build.zip"));
        QCOMPARE(downloads->savedLocation(), QStringLiteral("/home/u/Builds/Build.zip"));
        QCOMPARE(downloads->revealTarget(), QStringLiteral("/home/u/Builds/Build.zip"));
        downloads->saveFailed(QStringLiteral("The disk is full."));
        QCOMPARE(downloads->message(),
                 QStringLiteral("Could not save: The disk is full.. Choose Save to chosen location "
                                "to try again."));
        QCOMPARE(downloads->savedLocation(), QStringLiteral("/home/u/Builds/Build.zip"));
    }
};

QUILLMAR_TEST(DownloadsModelTest)
#include "DownloadsModelTest.moc"
