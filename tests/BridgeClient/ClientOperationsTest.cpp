#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/WorkspaceOption.h"
#include "Core/QuillmarError.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QTest>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("p");

Project project(const QString &path, std::optional<QString> origin = std::nullopt)
{
    return Project{
        QStringLiteral("proj 1&x=2"), QStringLiteral("P"), path, QStringLiteral("local"), origin, std::nullopt};
}

QStringList idsOf(const QList<Chat> &chats)
{
    QStringList ids;
    for (const auto &chat : chats)
        ids.append(chat.id);
    return ids;
}

} // namespace

class ClientOperationsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeChats(profile, {chat(QStringLiteral("inside"), QStringLiteral("/work/app")),
                             chat(QStringLiteral("deeper"), QStringLiteral("/work/app/src/./ui/..")),
                             chat(QStringLiteral("sibling"), QStringLiteral("/work/app-old")),
                             chat(QStringLiteral("moved out"), QStringLiteral("/work/app/tools")),
                             chat(QStringLiteral("moved in"), QStringLiteral("/elsewhere"))});
        UserDefaults::standard().setDictionary(QStringLiteral("thread-workspaces-p"),
                                               {{QStringLiteral("moved out"), QStringLiteral("/tmp/x")},
                                                {QStringLiteral("moved in"), QStringLiteral("/work/app/")}});
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge, profile, QStringLiteral("token"));
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void offlineProjectThreadsComeFromTheCachedChats()
    {
        const auto page = wait(remote->chats().loadProjectThreads(project(QStringLiteral("/work/./app/"))));
        QCOMPARE(idsOf(page.chats),
                 (QStringList{QStringLiteral("inside"), QStringLiteral("deeper"), QStringLiteral("moved in")}));
        QCOMPARE(page.nextCursor, std::nullopt);
        QCOMPARE(bridge->requests().size(), 0);
    }

    void projectsOfAnotherBridgeAreRefused()
    {
        const auto other = project(QStringLiteral("/work/app"), QStringLiteral("bridge-b"));
        // Before the bridge's identity is known, nothing is refused.
        QCOMPARE(wait(remote->chats().loadProjectThreads(other)).chats.size(), 3);

        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        QCOMPARE(failureOf(remote->chats().loadProjectThreads(other)),
                 QStringLiteral("Reconnect this project\u2019s original bridge to load its chats."));
        QCOMPARE(failureOf(remote->chats().createChat(other)),
                 QStringLiteral("Reconnect this project\u2019s original computer before creating its chat."));
        QCOMPARE(remote->chats().selectedProject(), QString());
        QCOMPARE(wait(remote->chats().loadProjectThreads(project(QStringLiteral("/work/app"), QString()))).chats.size(),
                 3);
    }

    void chatOrder_data()
    {
        QTest::addColumn<double>("activityA");
        QTest::addColumn<double>("updatedA");
        QTest::addColumn<double>("updatedB");
        QTest::addColumn<QString>("idA");
        QTest::addColumn<QString>("idB");
        QTest::addColumn<bool>("aFirst");
        QTest::newRow("newer update first")
            << 0.0 << 20.0 << 10.0 << QStringLiteral("a") << QStringLiteral("b") << true;
        QTest::newRow("older update later")
            << 0.0 << 5.0 << 10.0 << QStringLiteral("a") << QStringLiteral("b") << false;
        QTest::newRow("activity counts") << 30.0 << 5.0 << 10.0 << QStringLiteral("a") << QStringLiteral("b") << true;
        QTest::newRow("equal keys: greater id first")
            << 0.0 << 10.0 << 10.0 << QStringLiteral("b") << QStringLiteral("a") << true;
        QTest::newRow("equal keys: smaller id later")
            << 0.0 << 10.0 << 10.0 << QStringLiteral("a") << QStringLiteral("b") << false;
        QTest::newRow("same chat") << 0.0 << 10.0 << 10.0 << QStringLiteral("a") << QStringLiteral("a") << false;
    }

    void chatOrder()
    {
        QFETCH(double, activityA);
        QFETCH(double, updatedA);
        QFETCH(double, updatedB);
        QFETCH(QString, idA);
        QFETCH(QString, idB);
        QFETCH(bool, aFirst);
        if (activityA > 0)
            remote->chats().recordChatActivity(idA, activityA);
        auto a = chat(idA, QString(), updatedA);
        auto b = chat(idB, QString(), updatedB);
        QCOMPARE(remote->chats().chatSortsBefore(a, b), aFirst);
    }

    void createChatStartsInTheProjectFolder()
    {
        routeRpc(*bridge, {{QStringLiteral("thread/start"),
                            FakeBridge::Reply::json({{QStringLiteral("thread"),
                                                      QJsonObject{{QStringLiteral("id"), QStringLiteral("new")}}}})}});
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        wait(remote->chats().createChat(project(QStringLiteral("/work/app"))));
        QCOMPARE(remote->chats().selectedProject(), QStringLiteral("/work/app"));
        QCOMPARE(bridge->requests(QStringLiteral("/rpc")).first().json().value(QStringLiteral("params")).toObject(),
                 (QJsonObject{{QStringLiteral("cwd"), QStringLiteral("/work/app")}}));
        QCOMPARE(remote->chats().selected()->id, QStringLiteral("new"));
        QCOMPARE(remote->chats().selected()->title, QStringLiteral("New chat"));
        QCOMPARE(remote->chats().selected()->originBridgeID, std::optional(QStringLiteral("bridge-a")));
        QCOMPARE(remote->chats().chats().first().id, QStringLiteral("new"));
        QVERIFY(remote->chats().entries().isEmpty());
    }

    void onlineProjectThreadsComeFromTheBridge()
    {
        serveConnection(*bridge, QStringLiteral("bridge-a"));
        QVERIFY(connectTo(*remote, *bridge));
        bridge->routeOnce(
            "GET", QStringLiteral("/project-threads"),
            FakeBridge::Reply::json(
                {{QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("t1")},
                                                                 {QStringLiteral("name"), QStringLiteral("One")}}}},
                 {QStringLiteral("nextCursor"), QStringLiteral("c2")}}));
        bridge->routeOnce("GET", QStringLiteral("/project-threads"),
                          FakeBridge::Reply::json({{QStringLiteral("nextCursor"), 3}}));
        const auto first = wait(remote->chats().loadProjectThreads(project(QStringLiteral("/work/app"))));
        QCOMPARE(idsOf(first.chats), QStringList{QStringLiteral("t1")});
        QCOMPARE(first.chats.first().originBridgeID, std::optional(QStringLiteral("bridge-a")));
        QCOMPARE(first.nextCursor, std::optional(QStringLiteral("c2")));
        const auto second =
            wait(remote->chats().loadProjectThreads(project(QStringLiteral("/work/app")), QStringLiteral("c 2&")));
        QVERIFY(second.chats.isEmpty());
        QCOMPARE(second.nextCursor, std::nullopt);
        const auto requests = bridge->requests(QStringLiteral("/project-threads"));
        QCOMPARE(requests.at(0).target, QStringLiteral("/project-threads?project=proj%201%26x%3D2"));
        QCOMPARE(requests.at(1).target, QStringLiteral("/project-threads?project=proj%201%26x%3D2&cursor=c%202%26"));
    }

    void createProject_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        const QString registered = QStringLiteral(
            "Project created and added to ChatGPT on its host computer. Refresh the desktop sidebar if needed.");
        const QString older = QStringLiteral(
            "Project folder created. Update this bridge to build 48 for automatic ChatGPT registration.");
        QTest::newRow("registered") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/work/new")},
                                                   {QStringLiteral("desktopProjectID"), QStringLiteral("d1")}}
                                    << registered;
        QTest::newRow("empty desktop id") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/work/new")},
                                                         {QStringLiteral("desktopProjectID"), QString()}}
                                          << older;
        QTest::newRow("no desktop id") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/work/new")}} << older;
    }

    void createProject()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        bridge->route("POST", QStringLiteral("/projects"), FakeBridge::Reply::json(reply));
        bridge->route("GET", QStringLiteral("/projects"),
                      FakeBridge::Reply::json(
                          {{QStringLiteral("projects"),
                            QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("new")},
                                                   {QStringLiteral("path"), QStringLiteral("/work/new")}}}}}));
        routeRpc(*bridge, {{QStringLiteral("thread/start"),
                            FakeBridge::Reply::json({{QStringLiteral("thread"),
                                                      QJsonObject{{QStringLiteral("id"), QStringLiteral("c")}}}})}});
        wait(remote->projects().createProject(QStringLiteral(" Name "), QString()));
        QCOMPARE(
            bridge->requests(QStringLiteral("/projects")).first().json(),
            (QJsonObject{{QStringLiteral("name"), QStringLiteral(" Name ")}, {QStringLiteral("group"), QString()}}));
        QCOMPARE(remote->connectionMessage(), message);
        QCOMPARE(remote->projects().projects().size(), 1);
        QCOMPARE(remote->chats().selected()->cwd, QStringLiteral("/work/new"));
    }

    void failedProjectReloadStartsNoChat()
    {
        bridge->route("POST", QStringLiteral("/projects"),
                      FakeBridge::Reply::json({{QStringLiteral("path"), QStringLiteral("/w")}}));
        bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::error(500, QStringLiteral("Disk full.")));
        QCOMPARE(failureOf(remote->projects().createProject(QStringLiteral("N"), QStringLiteral("G"))),
                 QStringLiteral("Disk full."));
        QCOMPARE(remote->chats().selectedProject(), QStringLiteral("/w"));
        QVERIFY(!remote->connectionMessage().isEmpty());
        QCOMPARE(bridge->count(QStringLiteral("/rpc")), 0);
    }

    // A failed read of the limits keeps the last ones and leaves the bridge's sentence for the screen;
    // the next refresh that works clears it.
    void aFailedLimitsReadKeepsTheLastLimits()
    {
        routeRpc(*bridge, {{QStringLiteral("account/rateLimits/read"),
                            FakeBridge::Reply::json({{QStringLiteral("rateLimits"),
                                                      QJsonObject{{QStringLiteral("limitId"), QStringLiteral("x")}}}})},
                           {QStringLiteral("account/usage/read"), FakeBridge::Reply::json({})}});
        wait(remote->usage().refreshUsage());
        QCOMPARE(remote->usage().refreshError(), QString());

        const auto signedOut = QStringLiteral("codex account authentication required to read rate limits");
        routeRpc(*bridge, {{QStringLiteral("account/rateLimits/read"), FakeBridge::Reply::error(502, signedOut)}});
        QCOMPARE(failureOf(remote->usage().refreshUsage()), signedOut);
        QCOMPARE(remote->usage().refreshError(), signedOut);
        QCOMPARE(remote->usage().limits().size(), 1);

        routeRpc(*bridge, {{QStringLiteral("account/rateLimits/read"), FakeBridge::Reply::json({})},
                           {QStringLiteral("account/usage/read"), FakeBridge::Reply::json({})}});
        wait(remote->usage().refreshUsage());
        QCOMPARE(remote->usage().refreshError(), QString());
    }

    void usageFailureIsShownNotThrown()
    {
        routeRpc(*bridge, {{QStringLiteral("account/rateLimits/read"),
                            FakeBridge::Reply::json({{QStringLiteral("rateLimits"),
                                                      QJsonObject{{QStringLiteral("limitId"), QStringLiteral("x")}}}})},
                           {QStringLiteral("account/usage/read"),
                            FakeBridge::Reply::error(503, QStringLiteral("Usage is resting."))}});
        wait(remote->usage().refreshUsage());
        QCOMPARE(remote->usage().limits().size(), 1);
        QCOMPARE(remote->usage().usage(), QStringLiteral("Token activity unavailable: Usage is resting."));

        routeRpc(*bridge,
                 {{QStringLiteral("account/rateLimits/read"), FakeBridge::Reply::json({})},
                  {QStringLiteral("account/usage/read"),
                   FakeBridge::Reply::json({{QStringLiteral("tokens"), 5}, {QStringLiteral("days"), QJsonArray()}})}});
        wait(remote->usage().refreshUsage());
        QCOMPARE(remote->usage().usage(), QStringLiteral("Days: 0 items\nTokens: 5"));
    }

    void workspaces()
    {
        bridge->route("GET", QStringLiteral("/workspaces"),
                      FakeBridge::Reply::json(
                          {{QStringLiteral("workspaces"),
                            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("App")},
                                                   {QStringLiteral("path"), QStringLiteral("/work/app")}}}},
                           {QStringLiteral("workspaceRevisions"), QJsonObject{{QStringLiteral("inside"), 4}}}}));
        const auto options = wait(remote->chats().loadWorkspaces());
        QCOMPARE(options, (QList<WorkspaceOption>{{QStringLiteral("App"), QStringLiteral("/work/app"), QString()}}));
        QCOMPARE(remote->chats().workspaceRevisions().value(QStringLiteral("inside")), 4);
        QCOMPARE(bridge->requests(QStringLiteral("/workspaces")).size(), 1);
    }

    void movingAChatSyncsTheQueue()
    {
        bridge->route("POST", QStringLiteral("/workspaces/thread"),
                      FakeBridge::Reply::json({{QStringLiteral("threadWorkspaces"),
                                                QJsonObject{{QStringLiteral("inside"), QStringLiteral("/w2")}}}}));
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{QStringLiteral("online"), true},
                                               {QStringLiteral("bridgeID"), QStringLiteral("bridge-a")},
                                               {QStringLiteral("build"), QStringLiteral("62")}}));
        bridge->route("GET", QStringLiteral("/queue"),
                      FakeBridge::Reply::json({{QStringLiteral("queue"), QJsonArray()},
                                               {QStringLiteral("queueEpoch"), QStringLiteral("e1")},
                                               {QStringLiteral("queueRevision"), 1}}));
        wait(remote->chats().setThreadWorkspace(remote->chats().chats().first(), QStringLiteral("/w2"), 3));
        QCOMPARE(bridge->requests(QStringLiteral("/workspaces/thread")).first().json(),
                 (QJsonObject{{QStringLiteral("threadId"), QStringLiteral("inside")},
                              {QStringLiteral("workspace"), QStringLiteral("/w2")},
                              {QStringLiteral("revision"), 3}}));
        QCOMPARE(remote->chats().chats().first().cwd, QStringLiteral("/w2"));
        QCOMPARE(bridge->count(QStringLiteral("/queue")), 1);
        QCOMPARE(remote->queue().queueSyncMessage(), QStringLiteral("Queue synced with this bridge"));

        bridge->route("POST", QStringLiteral("/workspaces/thread"),
                      FakeBridge::Reply::error(409, QStringLiteral("The folder changed meanwhile.")));
        QCOMPARE(
            failureOf(remote->chats().setThreadWorkspace(remote->chats().chats().first(), QStringLiteral("/w3"), 3)),
            QStringLiteral("The folder changed meanwhile."));
        QCOMPARE(remote->chats().chats().first().cwd, QStringLiteral("/w2"));
        QCOMPARE(bridge->count(QStringLiteral("/queue")), 1);
    }
};

QUILLMAR_TEST(ClientOperationsTest)
#include "ClientOperationsTest.moc"
