#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QTest>

using namespace StateTest;

namespace {

// The path of each request, and the method of each JSON-RPC call.
// The library load's requests in order; the connection's own and the queue pump's, which runs every
// second beside it, are left out.
QStringList steps(const FakeBridge &bridge)
{
    static const QStringList notLibrary = {QStringLiteral("/health"), QStringLiteral("/events"),
                                           QStringLiteral("/queue"), QStringLiteral("/chats/read")};
    QStringList list;
    for (const auto &request : bridge.requests()) {
        if (request.path() == QLatin1String("/rpc"))
            list.append(QStringLiteral("rpc ") + request.json().value(QStringLiteral("method")).toString());
        else if (!notLibrary.contains(request.path()))
            list.append(request.path());
    }
    return list;
}

void serveLibrary(FakeBridge &bridge)
{
    bridge.route("GET", QStringLiteral("/settings"), FakeBridge::Reply::json({}));
    bridge.route("GET", QStringLiteral("/projects"),
                 FakeBridge::Reply::error(500, QStringLiteral("Projects are unavailable.")));
    bridge.route("GET", QStringLiteral("/chat-approvals"),
                 FakeBridge::Reply::json({{QStringLiteral("threads"), QJsonArray{QStringLiteral("t1")}}}));
    bridge.route(
        "GET", QStringLiteral("/application-approvals"),
        FakeBridge::Reply::json(
            {{QStringLiteral("applications"),
              QJsonArray{
                  QJsonObject{{QStringLiteral("id"), QStringLiteral("jump-desktop")}, {QStringLiteral("enabled"), 1}},
                  QJsonObject{{QStringLiteral("id"), QStringLiteral("other")}, {QStringLiteral("enabled"), true}},
                  QJsonObject{{QStringLiteral("enabled"), true}}}}}));
    routeRpc(bridge,
             {{QStringLiteral("thread/list"),
               FakeBridge::Reply::json({{QStringLiteral("data"),
                                         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("t1")},
                                                                {QStringLiteral("name"), QStringLiteral("One")}}}}})},
              {QStringLiteral("thread/turns/list"), FakeBridge::Reply::json({{QStringLiteral("data"), QJsonArray()}})},
              {QStringLiteral("account/rateLimits/read"), FakeBridge::Reply::json({})},
              {QStringLiteral("account/usage/read"), FakeBridge::Reply::json({{QStringLiteral("totalTokens"), 3}})}});
}
} // namespace

class StateLibraryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeChats(QStringLiteral("p"), {chat(QStringLiteral("cached"))});
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge, QStringLiteral("p"), QStringLiteral("token"));
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void everyStepRunsWhateverFails()
    {
        serveLibrary(*bridge);
        bridge->routeOnce("GET", QStringLiteral("/settings"),
                          FakeBridge::Reply::json({{QStringLiteral("name"), QStringLiteral("Studio")},
                                                   {QStringLiteral("closeCodexWhenIdle"), false}}));
        remote->startLibraryLoad();
        QTRY_VERIFY_WITH_TIMEOUT(!remote->usage().usage().isEmpty(), 30000);
        QCOMPARE(remote->machineName(), QStringLiteral("Studio"));
        QVERIFY(!remote->closeCodexWhenIdle());
        QCOMPARE(
            steps(*bridge),
            (QStringList{QStringLiteral("/settings"), QStringLiteral("/projects"), QStringLiteral("rpc thread/list"),
                         QStringLiteral("/chat-approvals"), QStringLiteral("/application-approvals"),
                         QStringLiteral("rpc account/rateLimits/read"), QStringLiteral("rpc account/usage/read")}));
        QCOMPARE(remote->chats().chats().size(), 1);
        QCOMPARE(remote->chats().chats().first().title, QStringLiteral("One"));
        QCOMPARE(remote->approvals().approvedChats(), QSet<QString>{QStringLiteral("t1")});
        QCOMPARE(remote->approvals().approvedApplications(), (QSet<QString>{QStringLiteral("other"), QString()}));
        QVERIFY(remote->projects().projects().isEmpty());

        // An empty settings reply clears the name and turns idle closing back on.
        bridge->clearRequests();
        remote->startLibraryLoad();
        QTRY_COMPARE_WITH_TIMEOUT(bridge->count(QStringLiteral("/application-approvals")), 1, 30000);
        QVERIFY(remote->machineName().isEmpty());
        QVERIFY(remote->closeCodexWhenIdle());
    }

    void aNewerLoadStopsTheOlder()
    {
        serveLibrary(*bridge);
        auto held = FakeBridge::Reply::json({{QStringLiteral("name"), QStringLiteral("Old")}});
        held.hold = true;
        bridge->routeOnce("GET", QStringLiteral("/settings"), held);
        bridge->route("GET", QStringLiteral("/settings"),
                      FakeBridge::Reply::json({{QStringLiteral("name"), QStringLiteral("New")}}));
        remote->startLibraryLoad();
        QTRY_COMPARE_WITH_TIMEOUT(bridge->heldCount(), 1, 30000);
        remote->startLibraryLoad();
        QTRY_COMPARE_WITH_TIMEOUT(bridge->count(QStringLiteral("/application-approvals")), 1, 30000);
        QCOMPARE(remote->machineName(), QStringLiteral("New"));
        bridge->release();
        QTRY_COMPARE_WITH_TIMEOUT(bridge->heldCount(), 0, 30000);
        // One more round trip, so that the released reply has reached the cancelled load.
        wait(remote->approvals().loadChatApprovals());
        QCOMPARE(remote->machineName(), QStringLiteral("New"));
        QCOMPARE(bridge->count(QStringLiteral("/projects")), 1);
    }

    void selectedChatIsLoadedFirstAndLast()
    {
        serveLibrary(*bridge);
        serveConnection(*bridge, QStringLiteral("bridge-a"));
        remote->chats().selectChat(remote->chats().chats().first());
        QVERIFY(connectTo(*remote, *bridge));
        QTRY_VERIFY_WITH_TIMEOUT(!remote->usage().usage().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(steps(*bridge).size() == 9, 30000);
        const auto all = steps(*bridge);
        QCOMPARE(all.first(), QStringLiteral("rpc thread/turns/list"));
        QCOMPARE(all.last(), QStringLiteral("rpc thread/turns/list"));
    }

    void repeatedSnapshotIsShownOnAReloadedChatList()
    {
        const QJsonObject thread{{QStringLiteral("id"), QStringLiteral("cached")},
                                 {QStringLiteral("name"), QStringLiteral("Bridge title")},
                                 {QStringLiteral("cwd"), QStringLiteral("/bridge")}};
        routeRpc(*bridge, {{QStringLiteral("thread/list"),
                            FakeBridge::Reply::json({{QStringLiteral("data"), QJsonArray{thread}}})}});
        const QJsonObject snapshot{
            {QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("cached"), QStringLiteral("Mine")}}},
            {QStringLiteral("threadWorkspaces"), QJsonObject{{QStringLiteral("cached"), QStringLiteral("/moved")}}}};
        remote->applySnapshot(snapshot);
        QCOMPARE(remote->chats().chats().first().title, QStringLiteral("Mine"));

        wait(remote->chats().loadChats(false));
        QCOMPARE(remote->chats().chats().first().title, QStringLiteral("Bridge title"));
        // The same maps again: not decoded again, yet shown on the chats the reload brought.
        remote->applySnapshot(snapshot);
        QCOMPARE(remote->chats().chats().first().title, QStringLiteral("Mine"));
        QCOMPARE(remote->chats().chats().first().cwd, QStringLiteral("/moved"));
    }

    void finishedTurnOfTheSelectedChatIsReloaded()
    {
        serveLibrary(*bridge);
        serveConnection(*bridge, QStringLiteral("bridge-a"));
        remote->chats().selectChat(remote->chats().chats().first());
        QVERIFY(connectTo(*remote, *bridge));
        QTRY_VERIFY_WITH_TIMEOUT(!remote->usage().usage().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(steps(*bridge).size(), 9, 30000);
        bridge->clearRequests();

        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/completed"), {{QStringLiteral("threadId"), QStringLiteral("other")}}));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/completed"), {{QStringLiteral("threadId"), QStringLiteral("cached")}}));
        QTRY_COMPARE_WITH_TIMEOUT(
            steps(*bridge),
            (QStringList{QStringLiteral("rpc thread/turns/list"), QStringLiteral("rpc account/rateLimits/read"),
                         QStringLiteral("rpc account/usage/read")}),
            30000);
        QCOMPARE(bridge->requests(QStringLiteral("/rpc"))
                     .first()
                     .json()
                     .value(QStringLiteral("params"))
                     .toObject()
                     .value(QStringLiteral("threadId")),
                 QJsonValue(QStringLiteral("cached")));
    }

    void gapRecoveryReloadsApprovals()
    {
        serveLibrary(*bridge);
        wait(remote->chats().recoverFromGap());
        QCOMPARE(remote->approvals().approvedChats(), QSet<QString>{QStringLiteral("t1")});
        bridge->route("GET", QStringLiteral("/chat-approvals"), FakeBridge::Reply::error(503, QStringLiteral("Busy.")));
        wait(remote->chats().recoverFromGap());
        QCOMPARE(remote->approvals().approvedChats(), QSet<QString>{QStringLiteral("t1")});
    }
};

QUILLMAR_TEST(StateLibraryTest)
#include "StateLibraryTest.moc"
