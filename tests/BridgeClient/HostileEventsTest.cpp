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
} // namespace

// What a bridge's events can make a client hold, however large they are: a row's text.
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
};

QUILLMAR_TEST(HostileEventsTest)
#include "HostileEventsTest.moc"
