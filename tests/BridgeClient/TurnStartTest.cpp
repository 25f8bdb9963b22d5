#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "StandInBridge.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace StateTest;

Q_DECLARE_METATYPE(FakeBridge::Reply)

namespace {
const QString chatID = QStringLiteral("T");
const QString joinedSentence = QStringLiteral("Your message was added to the turn that is already running.");
constexpr int generous = 60000;

FakeBridge::Reply turnReply(const QString &turn, const QJsonObject &extra = {})
{
    QJsonObject reply{{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), turn}}}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        reply.insert(it.key(), it.value());
    return FakeBridge::Reply::json(reply);
}

QJsonObject turnEvent(const QString &method, const QString &turn)
{
    return bridgeEvent(method, {{QStringLiteral("threadId"), chatID},
                                {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), turn}}}});
}
} // namespace

// Sending a message to a chat with "turn/start": a message that joins the running turn starts no other.
class TurnStartTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeChats(QStringLiteral("p"), {chat(chatID)});
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge);
        remote->chats().selectChat(chat(chatID));
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void whatTheReplySays_data()
    {
        QTest::addColumn<QString>("runningBefore"); // empty: no running turn
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<TurnStart>("start");

        const QString longMessage = QStringLiteral("Added. ").repeated(10000);
        QTest::newRow("a new turn") << QString() << turnReply("t1") << TurnStart{"t1", false, {}};
        QTest::newRow("joined, as the bridge says")
            << "t0" << turnReply("t0", {{"joinedRunningTurn", true}, {"message", "Added to the running turn."}})
            << TurnStart{"t0", true, "Added to the running turn."};
        QTest::newRow("joined, told by an older bridge through the running turn's id")
            << "t0" << turnReply("t0") << TurnStart{"t0", true, joinedSentence};
        QTest::newRow("joined without a sentence")
            << "t0" << turnReply("t0", {{"joinedRunningTurn", true}, {"message", " "}})
            << TurnStart{"t0", true, joinedSentence};
        QTest::newRow("a flag that is not true does not join")
            << QString() << turnReply("t1", {{"joinedRunningTurn", "true"}}) << TurnStart{"t1", false, {}};
        QTest::newRow("no turn in the reply") << QString() << FakeBridge::Reply::json({}) << TurnStart{};
        QTest::newRow("a hostile sentence is cut")
            << "t0" << turnReply("t0", {{"joinedRunningTurn", true}, {"message", longMessage}})
            << TurnStart{"t0", true, longMessage.left(499) + QStringLiteral("\u2026")};
    }

    void whatTheReplySays()
    {
        QFETCH(QString, runningBefore);
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(TurnStart, start);
        if (!runningBefore.isEmpty())
            remote->dispatchEvent(turnEvent(QStringLiteral("turn/started"), runningBefore));
        routeRpc(*bridge, {{QStringLiteral("turn/start"), reply}});

        QCOMPARE(wait(remote->chats().startTurn(chatID, QStringLiteral("Fix the build"))), start);
        const auto body = bridge->requests(QStringLiteral("/rpc")).first().json();
        QCOMPARE(body.value(QStringLiteral("params")).toObject().value(QStringLiteral("input")),
                 QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                   {QStringLiteral("text"), QStringLiteral("Fix the build")}}}));
        // The chat shows the turn that carries the message as running, without waiting for an event.
        QCOMPARE(remote->chats().activeTurn(), start.turn);
        QCOMPARE(remote->chats().runningChatIDs().contains(chatID), !start.turn.isEmpty());
    }

    void aTurnThatEndedBeforeTheReplyIsNotShownRunning()
    {
        FakeBridge::Reply held = turnReply("t1");
        held.hold = true;
        routeRpc(*bridge, {{QStringLiteral("turn/start"), held}});
        const auto outcome = startTask(remote->chats().startTurn(chatID, QStringLiteral("quick")));
        QTRY_COMPARE(bridge->heldCount(), 1);
        // The event stream brings the whole short turn before the reply arrives.
        remote->dispatchEvent(turnEvent(QStringLiteral("turn/started"), QStringLiteral("t1")));
        remote->dispatchEvent(turnEvent(QStringLiteral("turn/completed"), QStringLiteral("t1")));
        bridge->release();
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->value->turn, QStringLiteral("t1"));
        QVERIFY(!remote->chats().runningChatIDs().contains(chatID));
        QCOMPARE(remote->chats().activeTurn(), QString());
    }

    void theStandInBridgeAddsAMessageToTheRunningTurn()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this checkout.");
        StandInBridge standIn;
        QVERIFY2(standIn.start(), qPrintable(standIn.output()));
        Remote client(QStringLiteral("pairing"));
        client.setEndpoint(standIn.endpoint());
        client.setToken(standIn.token());
        startConnection(client);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), generous);
        wait(client.chats().startThread());
        const auto chat = client.chats().selected()->id;

        // The simulated agent asks before it runs a command, so the turn keeps running.
        const auto first = wait(client.chats().startTurn(chat, QStringLiteral("run make test")));
        QVERIFY(!first.joinedRunningTurn);
        QVERIFY(!first.turn.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!client.approvals().pending().isEmpty(), generous);
        QCOMPARE(client.chats().activeTurn(), first.turn);

        const auto second = wait(client.chats().startTurn(chat, QStringLiteral("and the linter too")));
        QVERIFY(second.joinedRunningTurn);
        QCOMPARE(second.turn, first.turn);
        QCOMPARE(second.message, joinedSentence);
        QCOMPARE(client.chats().activeTurn(), first.turn);

        // When the one turn ends, nothing is left running or waiting.
        wait(client.rpc(QStringLiteral("turn/interrupt"), {{QStringLiteral("threadId"), chat}}));
        QTRY_VERIFY_WITH_TIMEOUT(!client.chats().runningChatIDs().contains(chat), generous);
        QCOMPARE(client.chats().activeTurn(), QString());
    }
};

QUILLMAR_TEST(TurnStartTest)
#include "TurnStartTest.moc"
