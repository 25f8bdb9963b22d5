#include "Fleet/ProjectCollaboration.h"

#include "BridgeClient/Keychain.h"
#include "FakeBridge.h"
#include "FleetRunner.h"
#include "FleetTestSupport.h"
#include "Queue/QueueState.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTest>

using namespace FleetTest;

namespace {
const QString sourceID = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString projectBridgeID = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString offlineBridgeID = QStringLiteral("cccccccc-0000-4000-8000-000000000003");
const QString relayEndpoint = QStringLiteral("icloud://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

QString projectLink(const QString &bridge, const QString &project)
{
    return QStringLiteral("quillmar://project?bridge=%1&id=%2").arg(bridge, project);
}

QJsonObject handlers(const QJsonArray &list)
{
    return {{QStringLiteral("online"), true}, {QStringLiteral("requestHandlers"), list}};
}

QJsonObject projectItem(const QString &id, const QString &name)
{
    return {{"id", id}, {"name", name}, {"path", "/work/" + name}, {"kind", "folder"}};
}

// Three machines on in-process bridges: S sends the message, P hosts the project "Widget", R is offline
// and hosts "Gadget" in its cached list.
struct CollaborationFixture
{
    FakeBridge source, project, offline;
    std::unique_ptr<BridgeFleet> fleet;

    CollaborationFixture()
    {
        storeProfiles({{"S", "Studio", source.endpoint(), 0},
                       {"P", "Laptop", "http://127.0.0.1:" + QString::number(project.port()), 1},
                       {"R", "Desk", offline.endpoint(), 2}});
        auto &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("bridge-id-S"), sourceID);
        defaults.setString(QStringLiteral("bridge-id-P"), projectBridgeID.toUpper());
        defaults.setString(QStringLiteral("bridge-id-R"), offlineBridgeID);
        defaults.setData(QStringLiteral("projects-R"),
                         Project::encodeList({Project{"gadget", "Gadget", "/work/Gadget", "folder", {}, {}}}));
        defaults.setData(QStringLiteral("chats-S"),
                         Chat::encodeList({Chat{"t1", "Chat", "/Users/me/Code/Widget", "idle", 10, std::nullopt}}));

        const QJsonArray supported{QStringLiteral("pairing"), QStringLiteral("projectCollaboration")};
        source.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(handlers(supported)));
        source.route("POST", QStringLiteral("/collaboration/link"), FakeBridge::Reply::json({{"ok", true}}));
        project.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(handlers(supported)));
        project.route("GET", QStringLiteral("/projects"),
                      FakeBridge::Reply::json({{"projects", QJsonArray{projectItem("widget", "Widget")}}}));
        project.route("POST", QStringLiteral("/collaboration/grant"),
                      FakeBridge::Reply::json({{"bridgeID", projectBridgeID},
                                               {"token", "grant-token"},
                                               {"endpoint", "https://laptop.example.ts.net"}}));

        fleet = makeFleet();
        for (const auto *id : {"S", "P"}) {
            // The queue's own sync would ask for "/health" a second after connecting; the tests count requests.
            fleet->session(QLatin1String(id))->queue().stopWork();
            setConnected(fleet->session(QLatin1String(id)), true);
        }
    }

    std::optional<QString> send(const QString &text)
    {
        return run(fleet->session(QStringLiteral("S"))->prepareProjectReferences(QStringLiteral("t1"), text));
    }

    int requestsTo(FakeBridge &bridge) const { return int(bridge.requests().size()); }
};
} // namespace

class ProjectCollaborationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void chooseEndpoint_data()
    {
        QTest::addColumn<QString>("projectEndpoint");
        QTest::addColumn<bool>("sameBridge");
        QTest::addColumn<QJsonObject>("grant");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("refused");

        const QJsonObject shared{{"endpoint", "https://laptop.ts.net"}};
        const auto reported = [](const QJsonValue &value) { return QJsonObject{{"endpoint", value}}; };
        QTest::newRow("the chat's own bridge keeps its loopback address")
            << "http://127.0.0.1:19876" << true << shared << "http://127.0.0.1:19876" << false;
        QTest::newRow("another computer gets the address the bridge reported")
            << "http://127.0.0.1:19876" << false << shared << "https://laptop.ts.net" << false;
        QTest::newRow("localhost is loopback")
            << "http://localhost:19876" << false << shared << "https://laptop.ts.net" << false;
        QTest::newRow("the IPv6 loopback is loopback")
            << "http://[::1]:19876" << false << shared << "https://laptop.ts.net" << false;
        QTest::newRow("localhost in capitals is not loopback")
            << "http://LOCALHOST:19876" << false << shared << "http://LOCALHOST:19876" << false;
        QTest::newRow("a relay address passes unchanged") << relayEndpoint << false << shared << relayEndpoint << false;
        QTest::newRow("a Tailscale address passes unchanged")
            << "https://desk.ts.net" << false << QJsonObject() << "https://desk.ts.net" << false;
        QTest::newRow("no reported address") << "http://127.0.0.1:19876" << false << QJsonObject() << "" << false;
        QTest::newRow("a reported number counts as none")
            << "http://127.0.0.1:19876" << false << reported(5) << "" << false;
        QTest::newRow("a reported relay address")
            << "http://127.0.0.1:19876" << false << reported(relayEndpoint) << relayEndpoint << false;
        QTest::newRow("plain HTTP is refused")
            << "http://127.0.0.1:19876" << false << reported("http://laptop.lan:19876") << "" << true;
        QTest::newRow("a user and password are refused")
            << "http://127.0.0.1:19876" << false << reported("https://me:secret@laptop.ts.net") << "" << true;
        QTest::newRow("a query is refused")
            << "http://127.0.0.1:19876" << false << reported("https://laptop.ts.net/?token=1") << "" << true;
        QTest::newRow("a fragment is refused")
            << "http://127.0.0.1:19876" << false << reported("https://laptop.ts.net#x") << "" << true;
        QTest::newRow("another scheme is refused")
            << "http://127.0.0.1:19876" << false << reported("file:///etc/passwd") << "" << true;
    }

    void chooseEndpoint()
    {
        QFETCH(QString, projectEndpoint);
        QFETCH(bool, sameBridge);
        QFETCH(QJsonObject, grant);
        QFETCH(QString, expected);
        QFETCH(bool, refused);
        const auto choice = ProjectCollaboration::chooseEndpoint(projectEndpoint, sameBridge, grant);
        QCOMPARE(choice.endpoint, expected);
        QCOMPARE(choice.refused, refused);
    }

    void sourceNameAndCapability()
    {
        using namespace ProjectCollaboration;
        QCOMPARE(sourceName("Studio", QStringLiteral("/Users/me/Code/Widget")), QStringLiteral("Studio / Widget"));
        QCOMPARE(sourceName("Studio", QStringLiteral("/Users/me/Code/Widget/")), QStringLiteral("Studio / Widget"));
        QCOMPARE(sourceName("Studio", std::nullopt), QStringLiteral("Studio / Project"));

        QVERIFY(isSupported(handlers({"pairing", "projectCollaboration"})));
        QVERIFY(!isSupported(handlers({"pairing"})));
        QVERIFY(!isSupported(handlers({5, "projectCollaboration"})));
        QVERIFY(!isSupported({{"requestHandlers", "projectCollaboration"}}));
        QVERIFY(!isSupported({}));
    }

    void aMessageLinksItsProjectsBeforeItIsSent()
    {
        CollaborationFixture fixture;
        const auto text = QStringLiteral("See %1, and again (%1).").arg(projectLink(projectBridgeID, "widget"));
        QCOMPARE(fixture.send(text), std::nullopt);

        QCOMPARE(fixture.source.count(QStringLiteral("/health")), 1);
        QCOMPARE(fixture.project.count(QStringLiteral("/health")), 1);
        const auto grants = fixture.project.requests(QStringLiteral("/collaboration/grant"));
        QCOMPARE(grants.size(), 1);
        QCOMPARE(grants.first().json(), (QJsonObject{{"sourceBridge", sourceID},
                                                     {"sourceThread", "t1"},
                                                     {"sourceName", "Studio / Widget"},
                                                     {"project", "widget"}}));
        const auto links = fixture.source.requests(QStringLiteral("/collaboration/link"));
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().json(), (QJsonObject{{"sourceThread", "t1"},
                                                    {"bridgeID", projectBridgeID},
                                                    {"project", "widget"},
                                                    {"endpoint", "https://laptop.example.ts.net"},
                                                    {"token", "grant-token"},
                                                    {"name", "Widget"}}));
    }

    void aMessageWithoutLinksSendsNothing()
    {
        CollaborationFixture fixture;
        QCOMPARE(fixture.send(QStringLiteral("quillmar://project?bridge=nope&id=1 is not a link")), std::nullopt);
        QCOMPARE(fixture.requestsTo(fixture.source) + fixture.requestsTo(fixture.project), 0);
    }

    void aProjectOfTheSendingBridgeLinksToItself()
    {
        CollaborationFixture fixture;
        fixture.source.route("GET", QStringLiteral("/projects"),
                             FakeBridge::Reply::json({{"projects", QJsonArray{projectItem("own", "Own")}}}));
        fixture.source.route("POST", QStringLiteral("/collaboration/grant"),
                             FakeBridge::Reply::json({{"bridgeID", sourceID}, {"token", "own-token"}}));
        QCOMPARE(fixture.send(projectLink(sourceID, "own")), std::nullopt);
        QCOMPARE(fixture.source.count(QStringLiteral("/health")), 1);
        QCOMPARE(fixture.requestsTo(fixture.project), 0);
        const auto linked = fixture.source.requests(QStringLiteral("/collaboration/link")).first().json();
        QCOMPARE(linked.value("endpoint").toString(), fixture.source.endpoint());
        QCOMPARE(linked.value("token").toString(), QStringLiteral("own-token"));
    }

    void failuresStopTheMessage_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("grants");
        QTest::addColumn<int>("links");

        QTest::newRow("the sending bridge cannot link")
            << "source unsupported"
            << "Update the source bridge before linking projects." << 0 << 0;
        QTest::newRow("no paired machine has the bridge")
            << "unpaired"
            << "Pair this project\u2019s original bridge before opening or linking it." << 0 << 0;
        QTest::newRow("the machine of the project is offline")
            << "offline"
            << "Reconnect Desk to establish this project link. Existing links work again when its bridge is "
               "reachable."
            << 0 << 0;
        QTest::newRow("the project's bridge cannot link")
            << "project unsupported"
            << "Update the bridge on Laptop before linking this project." << 0 << 0;
        QTest::newRow("the project is gone")
            << "project gone"
            << "The referenced project is not available. Reconnect its host computer and refresh Projects." << 0 << 0;
        QTest::newRow("the grant comes from another bridge")
            << "other identity"
            << "The referenced bridge identity changed. Reconnect and copy a new project link." << 1 << 0;
        QTest::newRow("a grant without an address")
            << "no address"
            << "Enable Tailscale sharing on Laptop before linking it from another computer." << 1 << 0;
        QTest::newRow("a grant with an address that must not travel")
            << "unsafe address"
            << "The bridge on Laptop reported an address that cannot be shared with another computer. Check its "
               "Tailscale sharing address, then send the message again."
            << 1 << 0;
        QTest::newRow("a refused grant") << "grant refused"
                                         << "This project is not on this computer." << 1 << 0;
        QTest::newRow("the first link holds when the second fails")
            << "second offline"
            << "Reconnect Desk to establish this project link. Existing links work again when its bridge is "
               "reachable."
            << 1 << 1;
    }

    void failuresStopTheMessage()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QFETCH(int, grants);
        QFETCH(int, links);

        CollaborationFixture fixture;
        auto text = projectLink(projectBridgeID, "widget");
        if (situation == "source unsupported")
            fixture.source.route("GET", "/health", FakeBridge::Reply::json(handlers({"pairing"})));
        else if (situation == "unpaired")
            text = projectLink("dddddddd-0000-4000-8000-000000000004", "widget");
        else if (situation == "offline")
            text = projectLink(offlineBridgeID, "gadget");
        else if (situation == "project unsupported")
            fixture.project.route("GET", "/health", FakeBridge::Reply::json(handlers({"projectCollaboration", 1})));
        else if (situation == "project gone")
            fixture.project.route("GET", "/projects", FakeBridge::Reply::json({{"projects", QJsonArray()}}));
        else if (situation == "other identity")
            fixture.project.route("POST", "/collaboration/grant",
                                  FakeBridge::Reply::json({{"bridgeID", offlineBridgeID}, {"token", "t"}}));
        else if (situation == "no address")
            fixture.project.route("POST", "/collaboration/grant",
                                  FakeBridge::Reply::json({{"bridgeID", projectBridgeID}, {"token", "t"}}));
        else if (situation == "unsafe address")
            fixture.project.route(
                "POST", "/collaboration/grant",
                FakeBridge::Reply::json(
                    {{"bridgeID", projectBridgeID}, {"token", "t"}, {"endpoint", "http://laptop.lan:19876"}}));
        else if (situation == "grant refused")
            fixture.project.route("POST", "/collaboration/grant",
                                  FakeBridge::Reply::error(404, "This project is not on this computer."));
        else if (situation == "second offline")
            text += QStringLiteral(" and ") + projectLink(offlineBridgeID, "gadget");

        QCOMPARE(fixture.send(text), message);
        QCOMPARE(fixture.project.count(QStringLiteral("/collaboration/grant")), grants);
        QCOMPARE(fixture.source.count(QStringLiteral("/collaboration/link")), links);
        QCOMPARE(fixture.requestsTo(fixture.offline), 0);
    }

    void twoBridgesGrantAndLinkAProject()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this tree.");
        StandInBridge chatBridge, projectBridge;
        QVERIFY2(chatBridge.start(), qPrintable(chatBridge.output()));
        QVERIFY2(projectBridge.start(), qPrintable(projectBridge.output()));
        storeProfiles({{"S", "Studio", chatBridge.endpoint(), 1}, {"P", "Laptop", projectBridge.endpoint(), 2}});
        saveKeychainItem(chatBridge.token(), QStringLiteral("S"));
        saveKeychainItem(projectBridge.token(), QStringLiteral("P"));
        auto fleet = makeFleet();
        auto *source = fleet->session(QStringLiteral("S"));
        auto *project = fleet->session(QStringLiteral("P"));
        for (auto *client : {source, project}) {
            client->connectionDelay = [](int) { return 0.2; };
            startConnecting(client);
        }
        QTRY_VERIFY_WITH_TIMEOUT(source->connected() && project->connected(), 30000);
        // Failures name the machine as its bridge does, once the library load has read it.
        QTRY_VERIFY_WITH_TIMEOUT(project->machineName() != QLatin1String("Laptop"), 30000);

        // Bodies are built outside the coroutines: braced lists inside them trip the compiler.
        QJsonObject created;
        auto post = [](Remote *client, QString path, QJsonObject body, QJsonObject *reply) -> QCoro::Task<void> {
            *reply = co_await client->request(path, body);
        };
        VERIFY_SUCCEEDS(post(project, QStringLiteral("/projects"), QJsonObject{{"name", "Widget"}}, &created));
        const auto projectID = created.value("id").toString();
        QVERIFY(!projectID.isEmpty());
        const auto text = QStringLiteral("Use ") + projectLink(project->bridgeID().toLower(), projectID);

        // Both bridges run on this computer's loopback, so the project's bridge must name a shared address.
        QCOMPARE(run(fleet->prepareProjectReferences(QStringLiteral("thread-1"), text, QStringLiteral("S"))),
                 QStringLiteral("Enable Tailscale sharing on ") + project->machineName() +
                     QStringLiteral(" before linking it from another computer."));

        QJsonObject settings;
        VERIFY_SUCCEEDS(post(project, QStringLiteral("/settings"),
                             QJsonObject{{"publicEndpoint", "https://laptop.example.ts.net"}}, &settings));
        VERIFY_SUCCEEDS(fleet->prepareProjectReferences(QStringLiteral("thread-1"), text, QStringLiteral("S")));

        QFile file(chatBridge.stateFolder() + QStringLiteral("/collaboration.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto stored = QJsonDocument::fromJson(file.readAll()).object();
        const auto links = stored.value("links").toArray();
        QCOMPARE(links.size(), 1);
        const auto linked = links.first().toObject();
        QCOMPARE(linked.value("sourceThread").toString(), QStringLiteral("thread-1"));
        QCOMPARE(linked.value("bridgeID").toString(), project->bridgeID().toLower());
        QCOMPARE(linked.value("project").toString(), projectID);
        QCOMPARE(linked.value("endpoint").toString(), QStringLiteral("https://laptop.example.ts.net"));
        QCOMPARE(linked.value("name").toString(), QStringLiteral("Widget"));
        QVERIFY(!linked.value("token").toString().isEmpty());
        for (auto *client : {source, project})
            client->resetConnection();
    }
};

QUILLMAR_TEST(ProjectCollaborationTest)
#include "ProjectCollaborationTest.moc"
