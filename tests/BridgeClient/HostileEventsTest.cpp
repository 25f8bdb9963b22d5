#include "BridgeClient/BridgeParts.h"
#include "Chats/ChatsState.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace StateTest;
using namespace std::chrono_literals;

namespace {
const QString opened = QStringLiteral("T");
const QString activityKey = QStringLiteral("chat-activity-p");
constexpr qsizetype textLimit = ChatSessionStore::textLimit;

// Runs of one letter each, so that which part of a text was kept shows.
QString lettered(qsizetype size)
{
    QString text;
    text.reserve(size);
    for (qsizetype index = 0; index < size; ++index)
        text.append(QChar(char16_t(u'a' + (index / 100000) % 26)));
    return text;
}

QJsonObject turnStarted(const QString &thread, double at)
{
    return bridgeEvent(
        QStringLiteral("turn/started"),
        {{QStringLiteral("threadId"), thread},
         {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), thread + QStringLiteral("-turn")}}}},
        at);
}

QJsonObject agentMessage(const QString &id, const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("agentMessage")},
            {QStringLiteral("id"), id},
            {QStringLiteral("text"), text}};
}

QJsonObject itemCompleted(const QString &thread, const QJsonObject &item, std::optional<double> at = std::nullopt)
{
    return bridgeEvent(QStringLiteral("item/completed"),
                       {{QStringLiteral("threadId"), thread}, {QStringLiteral("item"), item}}, at);
}

QJsonObject delta(const QString &method, const QString &text)
{
    return bridgeEvent(method, {{QStringLiteral("threadId"), opened},
                                {QStringLiteral("itemId"), QStringLiteral("m")},
                                {QStringLiteral("delta"), text}});
}

// A "thread/turns/list" answer of one finished turn holding the item.
QJsonObject turnsPage(const QJsonObject &item)
{
    return {{QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")},
                                                            {QStringLiteral("status"), QStringLiteral("completed")},
                                                            {QStringLiteral("items"), QJsonArray{item}}}}}};
}

// Every write of one key of the settings store, and the bytes of each value written.
struct SettingsWrites
{
    explicit SettingsWrites(const QString &key)
    {
        QObject::connect(&UserDefaults::standard(), &UserDefaults::changed, &context,
                         [this, key](const QString &changed) {
                             if (changed != key)
                                 return;
                             ++count;
                             const auto value = UserDefaults::standard().dictionary(key).value_or(QJsonObject());
                             bytes += QJsonDocument(value).toJson(QJsonDocument::Compact).size();
                         });
    }

    QObject context;
    int count = 0;
    qsizetype bytes = 0;
};
} // namespace

// What a bridge's events can make a client hold, however many or large they are: a row's text, and
// the state kept for threads the client does not list.
class HostileEventsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;

    void dispatch(const QJsonObject &element) { link->dispatchEvent(element); }

    void makeParts()
    {
        parts.reset();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    QString shownText() const
    {
        return parts->chats.entries().size() == 1 ? parts->chats.entries().first().text : QStringLiteral("(no row)");
    }

    bool loadTurns()
    {
        const auto outcome = runToEnd(parts->chats.loadTurns(opened, false));
        return outcome.finished && !outcome.failure;
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeChats(QStringLiteral("p"), {chat(opened), chat(QStringLiteral("U"))});
        clock = std::make_unique<ManualClock>();
        makeParts();
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void aRowKeepsTheFirstPartOfAnEndlessText_data()
    {
        QTest::addColumn<QString>("arrival");
        QTest::newRow("streamed message") << QStringLiteral("deltas");
        QTest::newRow("streamed command output") << QStringLiteral("output");
        QTest::newRow("one delta") << QStringLiteral("one delta");
        QTest::newRow("finished item") << QStringLiteral("item");
        QTest::newRow("loaded page") << QStringLiteral("page");
    }

    void aRowKeepsTheFirstPartOfAnEndlessText()
    {
        QFETCH(QString, arrival);
        const QString whole = lettered(textLimit + textLimit / 2 + 7);
        const QString cut = whole.left(textLimit) + ChatSessionStore::cutNotice;
        parts->chats.selectChat(chat(opened));

        if (arrival == u"deltas" || arrival == u"output") {
            const auto method = arrival == u"deltas" ? QStringLiteral("item/agentMessage/delta")
                                                     : QStringLiteral("item/commandExecution/outputDelta");
            for (qsizetype at = 0; at < whole.size(); at += 300000)
                dispatch(delta(method, whole.mid(at, 300000)));
        } else if (arrival == u"one delta") {
            dispatch(delta(QStringLiteral("item/agentMessage/delta"), whole));
        } else if (arrival == u"item") {
            dispatch(itemCompleted(opened, agentMessage(QStringLiteral("m"), whole)));
        } else {
            link->answers.insert(QStringLiteral("thread/turns/list"),
                                 turnsPage(agentMessage(QStringLiteral("m"), whole)));
            QVERIFY(loadTurns());
        }
        QCOMPARE(shownText().size(), cut.size());
        QVERIFY(shownText() == cut);

        // A cut row takes nothing more.
        dispatch(delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("more")));
        QVERIFY(shownText() == cut);

        // The reload after the turn shows what the bridge holds, and the row streams again.
        link->answers.insert(QStringLiteral("thread/turns/list"),
                             turnsPage(agentMessage(QStringLiteral("m"), QStringLiteral("The whole answer."))));
        QVERIFY(loadTurns());
        QCOMPARE(shownText(), QStringLiteral("The whole answer."));
        dispatch(delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral(" More.")));
        QCOMPARE(shownText(), QStringLiteral("The whole answer. More."));
    }

    void aCutNeverSplitsACharacter()
    {
        ChatSessionStore store;
        const QString thread = QStringLiteral("t");
        store.appendText(thread, QStringLiteral("m"), QStringLiteral("CODEX"), QString(textLimit - 1, u'a'));
        store.appendText(thread, QStringLiteral("m"), QStringLiteral("CODEX"), QStringLiteral("\U0001F600 and more"));
        QVERIFY(store.snapshot(thread).entries.first().text ==
                QString(textLimit - 1, u'a') + ChatSessionStore::cutNotice);

        // Exactly the limit is not cut.
        store.upsert(Entry{QStringLiteral("n"), QStringLiteral("CODEX"), QString(textLimit, u'b'), {}, {}}, thread);
        QVERIFY(store.entry(thread, QStringLiteral("n"))->text == QString(textLimit, u'b'));
    }

    // Events naming thread after unseen thread: the client keeps every listed and open chat's activity
    // and timeline, and only a bounded set of the others.
    void unseenThreadsAreBounded()
    {
        const QString listed = QStringLiteral("U");
        const QString unlisted = QStringLiteral("opened elsewhere");
        parts->chats.selectChat(chat(unlisted));
        const QStringList known{opened, listed, unlisted};
        for (qsizetype index = 0; index < known.size(); ++index) {
            dispatch(turnStarted(known.at(index), 10 + index));
            dispatch(
                itemCompleted(known.at(index), agentMessage(QStringLiteral("m"), QStringLiteral("kept")), 10 + index));
        }
        clock->advance(1s);
        SettingsWrites writes(activityKey);

        constexpr int unseen = 100000;
        QJsonObject activity;
        QJsonObject activeTurns{{opened, QStringLiteral("turn-9")}};
        for (int index = 0; index < unseen; ++index) {
            dispatch(turnStarted(QStringLiteral("event-%1").arg(index), 1000 + index));
            activity.insert(QStringLiteral("snapshot-%1").arg(index), 200000 + index);
            activeTurns.insert(QStringLiteral("running-%1").arg(index), QStringLiteral("turn"));
        }
        link->applySnapshot({{QStringLiteral("chatActivity"), activity}, {QStringLiteral("activeTurns"), activeTurns}});

        const auto &held = parts->chats.chatActivity();
        QVERIFY2(held.size() <= known.size() + ChatsState::unlistedActivityLimit,
                 qPrintable(QString::number(held.size())));
        for (qsizetype index = 0; index < known.size(); ++index)
            QCOMPARE(held.value(known.at(index)), 10.0 + index);
        // The latest of the others stay.
        QCOMPARE(held.value(QStringLiteral("snapshot-%1").arg(unseen - 1)), 200000.0 + unseen - 1);
        QVERIFY(!held.contains(QStringLiteral("event-0")));

        auto &store = parts->chats.timelines();
        const auto threadBound = known.size() + ChatSessionStore::otherThreadLimit;
        QVERIFY2(store.threadCount() <= threadBound, qPrintable(QString::number(store.threadCount())));
        QVERIFY(store.turns().size() <= threadBound);
        QCOMPARE(parts->chats.runningChatIDs(), store.runningThreads());
        QVERIFY(parts->chats.runningChatIDs().contains(opened));
        for (const auto &thread : known)
            QCOMPARE(store.snapshot(thread).entries.size(), 1);
        QCOMPARE(parts->chats.entries().size(), 1);

        // Written once, a second later, and no larger than what is held.
        QCOMPARE(writes.count, 0);
        clock->advance(1s);
        QCOMPARE(writes.count, 1);
        QCOMPARE(UserDefaults::standard().dictionary(activityKey).value_or(QJsonObject()).size(), held.size());
        QVERIFY2(writes.bytes < 40 * (known.size() + ChatsState::unlistedActivityLimit),
                 qPrintable(QString::number(writes.bytes)));

        // Nothing raised, nothing written.
        link->applySnapshot({{QStringLiteral("chatActivity"), activity}});
        link->applySnapshot({{QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("event-1"), 1001}}}});
        dispatch(turnStarted(opened, 5));
        clock->advance(1s);
        QCOMPARE(writes.count, 1);
    }

    // A map stored before activity was bounded is bounded when it is read, against the stored list.
    void anOversizedStoredMapIsBoundedOnce()
    {
        QJsonObject stored{{opened, 1}, {QStringLiteral("U"), 2}};
        for (int index = 0; index < 3000; ++index)
            stored.insert(QStringLiteral("old-%1").arg(index), 100 + index);
        UserDefaults::standard().setDictionary(activityKey, stored);
        SettingsWrites writes(activityKey);

        makeParts();
        const auto &held = parts->chats.chatActivity();
        QCOMPARE(held.size(), 2 + ChatsState::unlistedActivityLimit);
        QCOMPARE(held.value(opened), 1.0);
        QCOMPARE(held.value(QStringLiteral("U")), 2.0);
        QCOMPARE(held.value(QStringLiteral("old-2999")), 3099.0);
        QVERIFY(!held.contains(QStringLiteral("old-2499")));

        clock->advance(1s);
        QCOMPARE(writes.count, 1);
        QCOMPARE(UserDefaults::standard().dictionary(activityKey).value_or(QJsonObject()).size(), held.size());
        clock->advance(1s);
        QCOMPARE(writes.count, 1);
    }

    void otherThreadsAreForgottenLeastRecentlyUsedFirst()
    {
        constexpr auto limit = ChatSessionStore::otherThreadLimit;
        ChatSessionStore store;
        const auto write = [&store](const QString &thread) {
            store.appendText(thread, QStringLiteral("m"), QStringLiteral("CODEX"), QStringLiteral("a"));
        };
        store.keepThreads({QStringLiteral("kept")});
        write(QStringLiteral("kept"));
        store.setTurn(QStringLiteral("kept"), QStringLiteral("turn"));
        store.setTurn(QStringLiteral("early"), QStringLiteral("turn"));
        for (int index = 1; index < limit; ++index)
            write(QStringLiteral("other-%1").arg(index));
        QCOMPARE(store.threadCount(), 1 + limit);

        // Used again, "early" outlives the others made after it.
        write(QStringLiteral("early"));
        write(QStringLiteral("newcomer"));
        QCOMPARE(store.threadCount(), 1 + limit);
        QVERIFY(store.snapshot(QStringLiteral("other-1")).entries.isEmpty());
        QCOMPARE(store.snapshot(QStringLiteral("early")).entries.size(), 1);
        QVERIFY(store.takeStoppedThreads().isEmpty());

        for (int index = 0; index < limit; ++index)
            write(QStringLiteral("later-%1").arg(index));
        QVERIFY(store.snapshot(QStringLiteral("early")).entries.isEmpty());
        QCOMPARE(store.takeStoppedThreads(), QStringList{QStringLiteral("early")});
        QVERIFY(!store.turns().contains(QStringLiteral("early")));
        QCOMPARE(store.snapshot(QStringLiteral("kept")).entries.size(), 1);
        QCOMPARE(store.turn(QStringLiteral("kept")), std::optional(QStringLiteral("turn")));

        // No longer kept, it is the least recently used of the others.
        store.keepThreads({});
        QCOMPARE(store.threadCount(), limit);
        QCOMPARE(store.takeStoppedThreads(), QStringList{QStringLiteral("kept")});
        QVERIFY(store.snapshot(QStringLiteral("kept")).entries.isEmpty());
    }
};

QUILLMAR_TEST(HostileEventsTest)
#include "HostileEventsTest.moc"
