#include "BridgeClient/BridgeParts.h"
#include "BridgeClient/BridgeReply.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString chatID = QStringLiteral("T");
const QString otherChatID = QStringLiteral("U");
const QString originRefused = QStringLiteral("Reconnect this chat\u2019s original computer first.");
const QString invalidQueue = QStringLiteral("Invalid queue response; local requests are preserved.");

Chat chatOf(const QString &id, std::optional<QString> origin = std::nullopt)
{
    return Chat{id, QStringLiteral("Chat ") + id, QStringLiteral("/work"), QStringLiteral("idle"), 10, origin};
}

QJsonObject eventElement(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}}};
}

QJsonObject preferences(const QJsonObject &titles, const QJsonArray &hidden)
{
    return {{QStringLiteral("chatTitles"), titles}, {QStringLiteral("hiddenChats"), hidden}};
}

QHash<QString, QString> stringHash(const QJsonObject &object)
{
    QHash<QString, QString> hash;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        hash.insert(it.key(), it.value().toString());
    return hash;
}

[[noreturn]] void refuse(int status, const QString &sentence)
{
    throw RequestFailed(RequestFailure::refusal(
        status, QJsonDocument(QJsonObject{{QStringLiteral("error"), sentence}}).toJson(QJsonDocument::Compact)));
}

// A clock whose wall time can jump without its monotonic time moving.
class JumpingClock : public ManualClock
{
public:
    QDateTime now() const override { return ManualClock::now().addMSecs(jump.count()); }
    std::chrono::milliseconds jump{0};
};
} // namespace

// The chat operations of one client against a scripted bridge: what each sends, what its reply changes,
// and what a refused or broken reply leaves alone.
class ChatOperationsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<JumpingClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;

    ChatsState &chats() { return parts->chats; }

    QList<FakeBridgeLink::Call> callsTo(const QString &path) const
    {
        QList<FakeBridgeLink::Call> matching;
        for (const auto &call : link->calls) {
            if (call.path == path)
                matching.append(call);
        }
        return matching;
    }

    // Finished turns of the chats, marked read here while the bridge was out of reach.
    void markRead(const QHash<QString, QString> &turns)
    {
        link->isConnected = false;
        const auto reconnect = qScopeGuard([this] { link->isConnected = true; });
        QJsonObject unread;
        for (auto it = turns.constBegin(); it != turns.constEnd(); ++it)
            unread.insert(it.key(), it.value());
        chats().applyUnreadCompletions(
            {{QStringLiteral("unreadCompletions"), unread}, {QStringLiteral("completionRevision"), 1}});
        for (auto it = turns.constBegin(); it != turns.constEnd(); ++it)
            chats().markCompletionRead(it.key());
    }

    QJsonObject storedDictionary(const QString &key) const
    {
        return UserDefaults::standard().dictionary(key).value_or(QJsonObject());
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        UserDefaults::standard().setData(QStringLiteral("chats-p"),
                                         Chat::encodeList({chatOf(chatID), chatOf(otherChatID)}));
        clock = std::make_unique<JumpingClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    // ---- Renaming, removing and restoring ----

    void everyPreferenceSendsTheChatTheActionAndTheName_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::newRow("rename, spaces kept") << QStringLiteral("rename") << QStringLiteral("  Launch plan ");
        QTest::newRow("hide, with the empty name") << QStringLiteral("hide") << QString();
        QTest::newRow("restore, with a name left over") << QStringLiteral("restore") << QStringLiteral("Old");
    }

    void everyPreferenceSendsTheChatTheActionAndTheName()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        link->applySnapshot(preferences({{QStringLiteral("gone"), QStringLiteral("Before")}}, {chatID}));
        const auto reply = preferences({{chatID, QStringLiteral("From the bridge")}}, {otherChatID});
        link->answers.insert(QStringLiteral("/chats/preferences"), reply);

        wait(chats().updateChatPreference(chatOf(chatID), action, name));

        QCOMPARE(link->steps(), QStringList{QStringLiteral("/chats/preferences")});
        QCOMPARE(*link->calls.first().body, (QJsonObject{{QStringLiteral("threadId"), chatID},
                                                         {QStringLiteral("action"), action},
                                                         {QStringLiteral("name"), name}}));
        QCOMPARE(link->calls.first().timeout, std::nullopt);
        // The bridge's maps replace the client's whole, everywhere they are shown and kept.
        QCOMPARE(chats().chatTitles(), stringHash(reply.value(QStringLiteral("chatTitles")).toObject()));
        QCOMPARE(chats().hiddenChats(), QSet<QString>{otherChatID});
        QCOMPARE(chats().chats().first().title, QStringLiteral("From the bridge"));
        QCOMPARE(storedDictionary(QStringLiteral("chat-titles-p")),
                 reply.value(QStringLiteral("chatTitles")).toObject());
        QCOMPARE(UserDefaults::standard().stringList(QStringLiteral("hidden-chats-p")).value_or(QStringList()),
                 QStringList{otherChatID});
    }

    void chatsOfAnotherBridgeAreRefused_data()
    {
        QTest::addColumn<std::optional<QString>>("origin");
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<bool>("refused");
        QTest::newRow("listed from another bridge") << std::optional<QString>(QStringLiteral("b")) << "a" << true;
        QTest::newRow("listed from this bridge") << std::optional<QString>(QStringLiteral("a")) << "a" << false;
        QTest::newRow("origin unknown") << std::optional<QString>() << "a" << false;
        QTest::newRow("origin empty") << std::optional<QString>(QString()) << "a" << false;
        QTest::newRow("this bridge not yet known") << std::optional<QString>(QStringLiteral("b")) << "" << false;
    }

    void chatsOfAnotherBridgeAreRefused()
    {
        QFETCH(std::optional<QString>, origin);
        QFETCH(QString, bridge);
        QFETCH(bool, refused);
        link->identity = bridge;
        link->answers.insert(QStringLiteral("/chats/preferences"), preferences({}, {}));
        const auto outcome = runToEnd(chats().updateChatPreference(chatOf(chatID, origin), QStringLiteral("hide"), {}));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.failureText(), refused ? originRefused : QString());
        QCOMPARE(link->calls.size(), refused ? 0 : 1);
        if (refused)
            QCOMPARE(*outcome.error, QuillmarError(QStringLiteral("Quillmar"), 1, originRefused));
    }

    void brokenPreferenceRepliesChangeNothing_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("failure");
        const QString noTitles = QStringLiteral("The bridge's reply has no chat titles.");
        const QString noHidden = QStringLiteral("The bridge's reply has no list of removed chats.");
        QTest::newRow("empty") << QJsonObject() << noTitles;
        QTest::newRow("no titles") << QJsonObject{{QStringLiteral("hiddenChats"), QJsonArray()}} << noTitles;
        QTest::newRow("titles as a list")
            << QJsonObject{{QStringLiteral("chatTitles"), QJsonArray{QStringLiteral("x")}},
                           {QStringLiteral("hiddenChats"), QJsonArray()}}
            << noTitles;
        QTest::newRow("a title as a number") << preferences({{chatID, 3}}, {}) << noTitles;
        QTest::newRow("no hidden chats") << QJsonObject{{QStringLiteral("chatTitles"), QJsonObject()}} << noHidden;
        QTest::newRow("hidden chats as a map")
            << QJsonObject{{QStringLiteral("chatTitles"), QJsonObject()},
                           {QStringLiteral("hiddenChats"), QJsonObject{{chatID, true}}}}
            << noHidden;
        QTest::newRow("a hidden chat as a number") << preferences({}, {chatID, 4}) << noHidden;
    }

    void brokenPreferenceRepliesChangeNothing()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, failure);
        link->applySnapshot(preferences({{chatID, QStringLiteral("Mine")}}, {otherChatID}));
        link->answers.insert(QStringLiteral("/chats/preferences"), reply);

        QCOMPARE(failureOf(chats().updateChatPreference(chatOf(chatID), QStringLiteral("rename"), QStringLiteral("X"))),
                 failure);
        QCOMPARE(chats().chatTitles(), (QHash<QString, QString>{{chatID, QStringLiteral("Mine")}}));
        QCOMPARE(chats().hiddenChats(), QSet<QString>{otherChatID});
        QCOMPARE(storedDictionary(QStringLiteral("chat-titles-p")), (QJsonObject{{chatID, QStringLiteral("Mine")}}));
        QCOMPARE(UserDefaults::standard().stringList(QStringLiteral("hidden-chats-p")).value_or(QStringList()),
                 QStringList{otherChatID});
    }

    // An older bridge has no such route: its own sentence reaches the caller, and nothing changes.
    void refusalsArePassedOnWithNothingChanged_data()
    {
        QTest::addColumn<bool>("handOff");
        QTest::newRow("preferences") << false;
        QTest::newRow("hand-off") << true;
    }

    void refusalsArePassedOnWithNothingChanged()
    {
        QFETCH(bool, handOff);
        const QJsonObject before{{QStringLiteral("chatTitles"), QJsonObject{{chatID, QStringLiteral("Mine")}}},
                                 {QStringLiteral("hiddenChats"), QJsonArray{otherChatID}},
                                 {QStringLiteral("releasedChats"), QJsonObject{{chatID, QStringLiteral("released")}}}};
        link->applySnapshot(before);
        const QString path = handOff ? QStringLiteral("/chats/handoff") : QStringLiteral("/chats/preferences");
        const QString sentence = QStringLiteral("The bridge has no request at ") + path + QLatin1Char('.');
        link->answer = [&](const FakeBridgeLink::Call &) -> QJsonObject { refuse(404, sentence); };

        const auto outcome = handOff
                                 ? runToEnd(chats().handOffChat(chatOf(chatID), false))
                                 : runToEnd(chats().updateChatPreference(chatOf(chatID), QStringLiteral("hide"), {}));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), sentence);
        QCOMPARE(outcome.error->code(), 404);
        QCOMPARE(chats().chatTitles(), (QHash<QString, QString>{{chatID, QStringLiteral("Mine")}}));
        QCOMPARE(chats().hiddenChats(), QSet<QString>{otherChatID});
        QCOMPARE(chats().releasedChats(), (QHash<QString, QString>{{chatID, QStringLiteral("released")}}));
    }

    // ---- Stopping the running turn ----

    void onlyARunningTurnOfTheSelectedChatIsStopped_data()
    {
        QTest::addColumn<QString>("selected"); // empty: none
        QTest::addColumn<QString>("running");  // the chat whose turn runs; empty: none
        QTest::addColumn<bool>("sent");
        QTest::newRow("no chat selected") << QString() << chatID << false;
        QTest::newRow("the selected chat is idle") << chatID << otherChatID << false;
        QTest::newRow("the selected chat runs a turn") << chatID << chatID << true;
    }

    void onlyARunningTurnOfTheSelectedChatIsStopped()
    {
        QFETCH(QString, selected);
        QFETCH(QString, running);
        QFETCH(bool, sent);
        if (!selected.isEmpty())
            chats().selectChat(chatOf(selected));
        link->dispatchEvent(eventElement(QStringLiteral("turn/started"),
                                         {{QStringLiteral("threadId"), running},
                                          {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), "t1"}}}}));
        link->answers.insert(QStringLiteral("turn/interrupt"), {});
        link->calls.clear();

        wait(chats().interruptTurn());

        QCOMPARE(link->steps(), sent ? QStringList{QStringLiteral("rpc turn/interrupt")} : QStringList());
        if (sent) {
            QCOMPARE(
                link->calls.first().body->value(QStringLiteral("params")).toObject(),
                (QJsonObject{{QStringLiteral("threadId"), chatID}, {QStringLiteral("turnId"), QStringLiteral("t1")}}));
            // The turn ends when the bridge says so, not before.
            QCOMPARE(chats().activeTurn(), QStringLiteral("t1"));
            QVERIFY(chats().runningChatIDs().contains(chatID));
        }
    }

    // ---- Handing a chat to the desktop application ----

    void handOffRepliesReplaceTheHandedOverChats_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QJsonObject>("released");
        QTest::addColumn<QStringList>("outbox");
        QTest::addColumn<QString>("syncMessage");
        const QJsonObject before{{otherChatID, QStringLiteral("released")}};
        const QJsonObject queue{{QStringLiteral("queue"), QJsonArray{QueueFixtures::queuedRequest("S", 1).toJson()}},
                                {QStringLiteral("queueEpoch"), QStringLiteral("e1")},
                                {QStringLiteral("queueRevision"), 3}};
        auto withQueue = queue;
        withQueue.insert(QStringLiteral("releasedChats"), QJsonObject{{chatID, QStringLiteral("unloading")}});
        const QString notSynced = QStringLiteral("Not synced yet");

        QTest::newRow("release") << true
                                 << QJsonObject{{QStringLiteral("releasedChats"),
                                                 QJsonObject{{chatID, QStringLiteral("unloading")}}}}
                                 << QJsonObject{{chatID, QStringLiteral("unloading")}} << QStringList{"L"} << notSynced;
        QTest::newRow("reclaim: the whole map is the bridge's")
            << false << QJsonObject{{QStringLiteral("releasedChats"), QJsonObject()}} << QJsonObject()
            << QStringList{"L"} << notSynced;
        QTest::newRow("a reply without the map keeps it")
            << true << QJsonObject() << before << QStringList{"L"} << notSynced;
        QTest::newRow("a reply with the queue syncs it")
            << true << withQueue << QJsonObject{{chatID, QStringLiteral("unloading")}} << QStringList{"S", "L"}
            << notSynced;
        QTest::newRow("a broken queue is kept out")
            << true << QJsonObject{{QStringLiteral("queue"), QStringLiteral("none")}} << before << QStringList{"L"}
            << invalidQueue;
    }

    void handOffRepliesReplaceTheHandedOverChats()
    {
        QFETCH(bool, release);
        QFETCH(QJsonObject, reply);
        QFETCH(QJsonObject, released);
        QFETCH(QStringList, outbox);
        QFETCH(QString, syncMessage);
        link->applySnapshot(
            {{QStringLiteral("releasedChats"), QJsonObject{{otherChatID, QStringLiteral("released")}}}});
        parts->queue.setOutbox({QueueFixtures::queuedRequest("L")});
        link->answers.insert(QStringLiteral("/chats/handoff"), reply);

        wait(chats().handOffChat(chatOf(chatID), release));

        QCOMPARE(link->steps(), QStringList{QStringLiteral("/chats/handoff")});
        QCOMPARE(
            *link->calls.first().body,
            (QJsonObject{{QStringLiteral("threadId"), chatID},
                         {QStringLiteral("action"), release ? QStringLiteral("release") : QStringLiteral("reclaim")}}));
        QCOMPARE(link->calls.first().timeout, std::optional(30.0));
        QCOMPARE(chats().releasedChats(), stringHash(released));
        QCOMPARE(QueueFixtures::requestIDs(parts->queue.outbox()), outbox);
        QCOMPARE(parts->queue.queueSyncMessage(), syncMessage);
    }

    void brokenHandOffRepliesChangeNothing_data()
    {
        QTest::addColumn<QJsonValue>("released");
        QTest::newRow("a list") << QJsonValue(QJsonArray{chatID});
        QTest::newRow("a state as a number") << QJsonValue(QJsonObject{{chatID, 1}});
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }

    void brokenHandOffRepliesChangeNothing()
    {
        QFETCH(QJsonValue, released);
        link->applySnapshot(
            {{QStringLiteral("releasedChats"), QJsonObject{{otherChatID, QStringLiteral("released")}}}});
        parts->queue.setOutbox({QueueFixtures::queuedRequest("L")});
        link->answers.insert(QStringLiteral("/chats/handoff"),
                             {{QStringLiteral("releasedChats"), released},
                              {QStringLiteral("queue"), QJsonArray{QueueFixtures::queuedRequest("S", 1).toJson()}},
                              {QStringLiteral("queueEpoch"), QStringLiteral("e1")},
                              {QStringLiteral("queueRevision"), 3}});

        QCOMPARE(failureOf(chats().handOffChat(chatOf(chatID), true)),
                 QStringLiteral("The bridge's reply has no list of handed-over chats."));
        QCOMPARE(chats().releasedChats(), (QHash<QString, QString>{{otherChatID, QStringLiteral("released")}}));
        QCOMPARE(QueueFixtures::requestIDs(parts->queue.outbox()), QStringList{"L"});
    }

    // ---- Read marks of finished turns ----

    void readMarksWaitForBuild29_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("sent");
        QTest::newRow("28") << "28" << false;
        QTest::newRow("unknown") << "" << false;
        QTest::newRow("not a number") << "29a" << false;
        QTest::newRow("29") << "29" << true;
        QTest::newRow("+30") << "+30" << true;
    }

    void readMarksWaitForBuild29()
    {
        QFETCH(QString, build);
        QFETCH(bool, sent);
        link->build = build;
        link->answers.insert(QStringLiteral("/chats/read"), {{QStringLiteral("unreadCompletions"), QJsonObject()},
                                                             {QStringLiteral("completionRevision"), 2}});

        markRead({{chatID, QStringLiteral("t1")}});
        wait(chats().syncCompletionReads());

        QCOMPARE(callsTo(QStringLiteral("/chats/read")).size(), sent ? 1 : 0);
        const QHash<QString, QString> pending =
            sent ? QHash<QString, QString>() : QHash<QString, QString>{{chatID, QStringLiteral("t1")}};
        QCOMPARE(chats().completionReads(), pending);
        QCOMPARE(stringHash(storedDictionary(QStringLiteral("completion-reads-p"))), pending);
        if (sent) {
            QCOMPARE(
                *callsTo(QStringLiteral("/chats/read")).first().body,
                (QJsonObject{{QStringLiteral("threadId"), chatID}, {QStringLiteral("turnId"), QStringLiteral("t1")}}));
            QCOMPARE(callsTo(QStringLiteral("/chats/read")).first().timeout, std::optional(15.0));
        }
    }

    // The back-off is measured on the client's monotonic clock: a jump of the wall clock neither ends it
    // nor stretches it.
    void aFailedMarkHoldsTheRestBackForFiveSeconds()
    {
        int requests = 0;
        QStringList sentChats;
        link->answer = [&](const FakeBridgeLink::Call &call) -> QJsonObject {
            sentChats.append(call.body->value(QStringLiteral("threadId")).toString());
            if (++requests == 2)
                refuse(503, QStringLiteral("The bridge is busy."));
            return {};
        };
        markRead({{QStringLiteral("A"), QStringLiteral("a1")},
                  {QStringLiteral("B"), QStringLiteral("b1")},
                  {QStringLiteral("C"), QStringLiteral("c1")}});
        wait(chats().syncCompletionReads());
        QCOMPARE(requests, 2);
        QVERIFY(!chats().readingCompletions());
        // The first mark went; the failed one and the one after it wait.
        QCOMPARE(chats().completionReads().size(), 2);
        QVERIFY(!chats().completionReads().contains(sentChats.first()));
        QVERIFY(chats().completionReads().contains(sentChats.last()));

        clock->advance(4999ms);
        clock->jump = std::chrono::hours(24);
        wait(chats().syncCompletionReads());
        QCOMPARE(requests, 2);

        clock->jump = -std::chrono::hours(24);
        clock->advance(1ms);
        wait(chats().syncCompletionReads());
        QCOMPARE(requests, 4);
        QVERIFY(chats().completionReads().isEmpty());
        QVERIFY(storedDictionary(QStringLiteral("completion-reads-p")).isEmpty());
    }

    void aMarkRecordedDuringAPassGoesOutNext()
    {
        link->answer = [&](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (callsTo(QStringLiteral("/chats/read")).size() == 1) {
                // Meanwhile a newer turn of the same chat finished and was read.
                chats().applyUnreadCompletions({{QStringLiteral("unreadCompletions"), QJsonObject{{chatID, "t2"}}},
                                                {QStringLiteral("completionRevision"), 5}});
                chats().markCompletionRead(chatID);
            }
            return {{QStringLiteral("unreadCompletions"),
                     QJsonObject{{chatID, call.body->value(QStringLiteral("turnId"))}}},
                    {QStringLiteral("completionRevision"), 4}};
        };
        markRead({{chatID, QStringLiteral("t1")}});
        wait(chats().syncCompletionReads());
        QCOMPARE(callsTo(QStringLiteral("/chats/read")).size(), 1);
        QCOMPARE(chats().completionReads(), (QHash<QString, QString>{{chatID, QStringLiteral("t2")}}));
        QVERIFY(chats().unreadCompletions().isEmpty());

        wait(chats().syncCompletionReads());
        const auto sent = callsTo(QStringLiteral("/chats/read"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().body->value(QStringLiteral("turnId")), QJsonValue(QStringLiteral("t2")));
        QVERIFY(chats().completionReads().isEmpty());
    }

    // ---- A new chat ----

    void aNewChatIsDatedByTheClientsClock()
    {
        link->answers.insert(QStringLiteral("thread/start"),
                             {{QStringLiteral("thread"), QJsonObject{{QStringLiteral("id"), QStringLiteral("new")}}}});
        wait(chats().startThread());
        QCOMPARE(chats().chats().first().id, QStringLiteral("new"));
        QCOMPARE(chats().chats().first().updatedAt, double(clock->now().toSecsSinceEpoch()));
        QCOMPARE(chats().chats().size(), 3);
    }
};

QUILLMAR_TEST(ChatOperationsTest)
#include "ChatOperationsTest.moc"
