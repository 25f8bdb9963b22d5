#include "BridgeClient/BridgeParts.h"
#include "Chats/ChatTimelineModel.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "RowSignalSpy.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "BridgeClient/BridgeReply.h"

#include <QAbstractItemModelTester>
#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QTest>

#include <memory>

namespace {
// One page of turns, newest first, each turn one answer whose id and text are the turn's id.
QJsonObject turnsPage(const QStringList &turns)
{
    QJsonArray data;
    for (const auto &turn : turns) {
        data.append(QJsonObject{{QStringLiteral("id"), turn},
                                {QStringLiteral("status"), QStringLiteral("completed")},
                                {QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                                                 {QStringLiteral("id"), turn},
                                                                                 {QStringLiteral("text"), turn}}}}});
    }
    return {{QStringLiteral("data"), data}};
}

Chat chatOf(const QString &id)
{
    return Chat{id, QStringLiteral("Chat ") + id, QStringLiteral("/work/") + id, QStringLiteral("idle"), 0, std::nullopt};
}

QStringList texts(const QList<Entry> &rows)
{
    QStringList list;
    for (const auto &entry : rows)
        list.append(entry.text);
    return list;
}

// Opens when the test says so.
class Gate : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// A scripted bridge whose replies each wait until the test releases them, by their order of asking.
class HeldLink : public FakeBridgeLink
{
public:
    QCoro::Task<QJsonObject> request(QString path, std::optional<QJsonObject> body, std::optional<double> timeout,
                                     CancellationToken cancel) override
    {
        const auto ticket = asked++;
        // The answer is taken now; a failure waits for its release as well.
        std::optional<QJsonObject> reply;
        std::exception_ptr failure;
        try {
            reply = co_await FakeBridgeLink::request(path, body, timeout, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        while (!released.contains(ticket))
            co_await qCoro(&gate, &Gate::opened);
        if (failure)
            std::rethrow_exception(failure);
        co_return *reply;
    }

    void release(int ticket)
    {
        released.insert(ticket);
        Q_EMIT gate.opened();
    }

    int asked = 0;
    QSet<int> released;
    Gate gate;
};
} // namespace

// Opening a chat: its cached rows at once, its newest page when the bridge answers, and `busy` owned by
// the chat opened last.
class OpeningChatsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<HeldLink> link;
    std::unique_ptr<BridgeParts> parts;

    ChatsState &chats() { return parts->chats; }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<HeldLink>();
        link->isConnected = true;
        link->answer = [](const FakeBridgeLink::Call &call) {
            const auto thread = call.body->value(u"params").toObject().value(u"threadId").toString();
            if (thread == u"Broken")
                throw RequestFailed(RequestFailure::refusal(500, QByteArray()));
            return turnsPage({thread + QStringLiteral("-new"), thread + QStringLiteral("-old")});
        };
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void aChatOpenedBeforeTheLastOnesPageKeepsThatPageToItsOwnChat_data()
    {
        QTest::addColumn<bool>("firstPageFails");
        QTest::newRow("the first page arrives late") << false;
        QTest::newRow("the first page fails late") << true;
    }

    void aChatOpenedBeforeTheLastOnesPageKeepsThatPageToItsOwnChat()
    {
        QFETCH(bool, firstPageFails);
        const QString first = firstPageFails ? QStringLiteral("Broken") : QStringLiteral("A");
        ChatTimelineModel model(chats());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        const auto openedFirst = startTask(chats().openChat(chatOf(first)));
        QVERIFY(chats().busy());
        QCOMPARE(chats().selected()->id, first);
        const auto openedB = startTask(chats().openChat(chatOf(QStringLiteral("B"))));
        QCOMPARE(link->asked, 2);
        QCOMPARE(chats().selected()->id, QStringLiteral("B"));
        QCOMPARE(chats().selectedProject(), QStringLiteral("/work/B"));
        QVERIFY(chats().busy());

        RowSignalSpy spy(model);
        link->release(0);
        QTRY_VERIFY(openedFirst->finished);
        QCOMPARE(bool(openedFirst->failure), firstPageFails);
        // The late page went to its own chat, not to the one shown; B's open still waits.
        QVERIFY(chats().entries().isEmpty());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(spy.counts(), QString());
        QVERIFY(chats().busy());
        QVERIFY(chats().loadingHistory());
        QCOMPARE(texts(chats().timelines().snapshot(first).entries),
                 firstPageFails ? QStringList() : QStringList({QStringLiteral("A-old"), QStringLiteral("A-new")}));

        link->release(1);
        QTRY_VERIFY(openedB->finished);
        QVERIFY2(openedB->value, qPrintable(openedB->failureText()));
        QVERIFY(!chats().busy());
        QVERIFY(!chats().loadingHistory());
        QCOMPARE(texts(chats().entries()), (QStringList{QStringLiteral("B-old"), QStringLiteral("B-new")}));
        QCOMPARE(spy.counts(), QStringLiteral("inserted 1"));
        QCOMPARE(model.chat(), QStringLiteral("B"));

        // Back to the first chat: its rows are there at once, before any page.
        chats().selectChat(chatOf(first));
        QCOMPARE(model.rowCount(), firstPageFails ? 0 : 2);
    }

    void aFailedOpenClearsBusyAndTellsTheCaller()
    {
        const auto opened = startTask(chats().openChat(chatOf(QStringLiteral("Broken"))));
        QVERIFY(chats().busy());
        link->release(0);
        QTRY_VERIFY(opened->finished);
        QVERIFY(opened->error);
        QCOMPARE(opened->error->code(), 500);
        QVERIFY(!chats().busy());
        QVERIFY(!chats().loadingHistory());
    }

    void anOfflineOpenOnlySelectsTheChat()
    {
        chats().timelines().upsert(Entry{QStringLiteral("c1"), QStringLiteral("CODEX"), QStringLiteral("Cached"), {}, {}},
                                   QStringLiteral("A"));
        link->isConnected = false;
        const auto opened = runToEnd(chats().openChat(chatOf(QStringLiteral("A"))));
        QVERIFY(opened.value);
        QCOMPARE(link->asked, 0);
        QVERIFY(!chats().busy());
        QCOMPARE(texts(chats().entries()), QStringList{QStringLiteral("Cached")});
    }
};

QUILLMAR_TEST(OpeningChatsTest)
#include "OpeningChatsTest.moc"
