#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "ChangeSpy.h"
#include "Chats/ChatsState.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QSignalSpy>
#include <QTest>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("p");
const QStringList identityKeys = {QStringLiteral("completions-p"), QStringLiteral("completion-reads-p"),
                                  QStringLiteral("thread-workspaces-p"), QStringLiteral("chat-titles-p"),
                                  QStringLiteral("hidden-chats-p")};

QJsonObject queued(const QString &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("thread"), QStringLiteral("A")},
            {QStringLiteral("project"), QString()},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("text"), QStringLiteral("hi")},
            {QStringLiteral("status"), QStringLiteral("Queued")},
            {QStringLiteral("created"), 1}};
}

// Everything a bridge told the client, as a snapshot and a few events.
void learn(Remote &remote)
{
    remote.applySnapshot(
        {{QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")}}}},
         {QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("A"), QStringLiteral("Named")}}},
         {QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("B")}},
         {QStringLiteral("releasedChats"), QJsonObject{{QStringLiteral("A"), QStringLiteral("r")}}},
         {QStringLiteral("workspaceRevisions"), QJsonObject{{QStringLiteral("A"), 1}}},
         {QStringLiteral("pendingWorkspaces"), QJsonObject{{QStringLiteral("A"), QStringLiteral("/p")}}},
         {QStringLiteral("threadWorkspaces"), QJsonObject{{QStringLiteral("A"), QStringLiteral("/w")}}},
         {QStringLiteral("approvedApplications"), QJsonArray{QStringLiteral("jump-desktop")}},
         {QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("A"), 50}}},
         {QStringLiteral("unreadCompletions"),
          QJsonObject{{QStringLiteral("A"), QStringLiteral("t")}, {QStringLiteral("B"), QStringLiteral("u")}}},
         {QStringLiteral("completionRevision"), 9},
         {QStringLiteral("queue"), QJsonArray{queued(QStringLiteral("q1"))}},
         {QStringLiteral("queueEpoch"), QStringLiteral("e")},
         {QStringLiteral("queueRevision"), 7},
         {QStringLiteral("activeTurns"), QJsonObject{{QStringLiteral("A"), QStringLiteral("turn")}}}});
    remote.chats().selectChat(remote.chats().chats().first());
    remote.dispatchEvent(
        bridgeEvent(QStringLiteral("item/agentMessage/delta"), {{QStringLiteral("threadId"), QStringLiteral("A")},
                                                                {QStringLiteral("itemId"), QStringLiteral("m")},
                                                                {QStringLiteral("delta"), QStringLiteral("hello")}}));
    remote.dispatchEvent(
        bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"),
                    {{QStringLiteral("threadId"), QStringLiteral("A")}, {QStringLiteral("enabled"), true}}));
    remote.approvals().setPending({QJsonObject{{QStringLiteral("id"), 1}}});
    remote.projects().setOutgoingProjectRequests({QJsonObject{{QStringLiteral("id"), QStringLiteral("o")}}});
    remote.chats().setComposerDraft(QStringLiteral("A"), QStringLiteral("draft"));
    remote.chats().setPhotoDrafts(
        {{QStringLiteral("A"), {ChatAttachment{QString(64, QLatin1Char('b')), std::nullopt}}}});
}
} // namespace

class StateIdentityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeChats(profile, {chat(QStringLiteral("A")), chat(QStringLiteral("B"))});
        remote = std::make_unique<Remote>(profile);
    }

    void cleanup() { remote.reset(); }

    void firstIdentityIsStoredWithoutClearing()
    {
        learn(*remote);
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        QCOMPARE(remote->bridgeID(), QStringLiteral("bridge-a"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("bridge-id-p")),
                 std::optional(QStringLiteral("bridge-a")));
        QCOMPARE(remote->chats().chats().size(), 2);
        QVERIFY(remote->chats().selected());
        for (const auto &key : identityKeys)
            QVERIFY2(UserDefaults::standard().contains(key), qPrintable(key));
    }

    void sameIdentityClearsNothingAndIsWrittenAgain()
    {
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        learn(*remote);
        remote->applyEventsReply({{QStringLiteral("cursor"), 420}});
        UserDefaults::standard().remove(QStringLiteral("bridge-id-p"));
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("bridge-id-p")),
                 std::optional(QStringLiteral("bridge-a")));
        QCOMPARE(remote->projects().projects().size(), 1);
        QCOMPARE(remote->approvals().approvedChats().size(), 1);
        QCOMPARE(remote->chats().entries().size(), 1);
        QCOMPARE(remote->cursor(), 420);
    }

    void replyWithoutIdentityChangesNothing()
    {
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        learn(*remote);
        ChangeSpy published(*remote);
        remote->applyBridgeIdentity(QString());
        QCOMPARE(published.count(), 0);
        QCOMPARE(remote->bridgeID(), QStringLiteral("bridge-a"));
    }

    void anotherBridgeForgetsTheOldOne()
    {
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        learn(*remote);
        remote->applyEventsReply({{QStringLiteral("cursor"), 420}});
        const auto limitsBefore = remote->usage().limits();
        UserDefaults::standard().setData(QStringLiteral("project-outgoing-bridge-a"), "[]");
        UserDefaults::standard().setData(QStringLiteral("project-outgoing-bridge-c"), "[]");
        remote->applyBridgeIdentity(QStringLiteral("bridge-b"));

        // The old bridge's event position means nothing to the new one.
        QCOMPARE(remote->cursor(), 0);
        QVERIFY(!remote->hasHandshake());

        QCOMPARE(remote->bridgeID(), QStringLiteral("bridge-b"));
        QVERIFY(remote->chats().chats().isEmpty());
        QVERIFY(remote->projects().projects().isEmpty());
        QVERIFY(!remote->chats().selected());
        QVERIFY(remote->chats().entries().isEmpty());
        QVERIFY(remote->chats().runningChatIDs().isEmpty());
        QVERIFY(remote->chats().activeTurn().isEmpty());
        QVERIFY(remote->approvals().pending().isEmpty());
        QVERIFY(remote->projects().outgoingProjectRequests().isEmpty());
        QVERIFY(remote->approvals().approvedChats().isEmpty());
        QVERIFY(remote->approvals().approvedApplications().isEmpty());
        QVERIFY(remote->chats().chatTitles().isEmpty());
        QVERIFY(remote->chats().hiddenChats().isEmpty());
        QVERIFY(remote->chats().threadWorkspaces().isEmpty());
        QVERIFY(remote->chats().pendingWorkspaces().isEmpty());
        QVERIFY(remote->chats().workspaceRevisions().isEmpty());
        QVERIFY(remote->chats().releasedChats().isEmpty());
        QVERIFY(remote->chats().unreadCompletions().isEmpty());
        for (const auto &key : identityKeys)
            QVERIFY2(!UserDefaults::standard().contains(key), qPrintable(key));
        // The old bridge's outgoing requests go with it; another bridge's stay.
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("project-outgoing-bridge-a")));
        QVERIFY(UserDefaults::standard().contains(QStringLiteral("project-outgoing-bridge-c")));

        // Kept: the queue, activity, drafts, the cached timelines and the account's limits.
        QCOMPARE(remote->queue().outbox().size(), 1);
        QCOMPARE(remote->chats().chatActivity().value(QStringLiteral("A")), 50.0);
        QTRY_VERIFY(UserDefaults::standard().contains(QStringLiteral("chat-activity-p")));
        QCOMPARE(remote->chats().composerDrafts().value(QStringLiteral("A")), QStringLiteral("draft"));
        QCOMPARE(remote->chats().photoDrafts().size(), 1);
        QCOMPARE(remote->chats().timelines().snapshot(QStringLiteral("A")).entries.size(), 1);
        QCOMPARE(remote->usage().limits(), limitsBefore);

        // The new bridge's first revisions count, however low.
        remote->applySnapshot(
            {{QStringLiteral("unreadCompletions"), QJsonObject{{QStringLiteral("C"), QStringLiteral("t")}}},
             {QStringLiteral("completionRevision"), 0},
             {QStringLiteral("queue"), QJsonArray{queued(QStringLiteral("q2"))}},
             {QStringLiteral("queueEpoch"), QStringLiteral("e")},
             {QStringLiteral("queueRevision"), 1}});
        QCOMPARE(remote->chats().unreadCompletions().value(QStringLiteral("C")), QStringLiteral("t"));
        QCOMPARE(remote->queue().outbox().first().id, QStringLiteral("q2"));

        // The next turn publishes the running chats from the timeline store again, which kept A's turn.
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/started"), {{QStringLiteral("threadId"), QStringLiteral("C")},
                                                         {QStringLiteral("turn"), QJsonObject{{"id", "t2"}}}}));
        QCOMPARE(remote->chats().runningChatIDs(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("C")}));
        QCOMPARE(remote->chats().runningChatIDs(), remote->chats().timelines().runningThreads());
    }

    void aRestartRemembersTheIdentity()
    {
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        remote->projects().setOutgoingProjectRequests({QJsonObject{{QStringLiteral("id"), QStringLiteral("o")}}});
        UserDefaults::standard().setData(QStringLiteral("project-outgoing-bridge-a"),
                                         json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("o")}}}));
        remote.reset();
        Remote restarted(profile);
        QCOMPARE(restarted.bridgeID(), QStringLiteral("bridge-a"));
        QCOMPARE(restarted.projects().outgoingProjectRequests().size(), 1);
    }
};

QUILLMAR_TEST(StateIdentityTest)
#include "StateIdentityTest.moc"
