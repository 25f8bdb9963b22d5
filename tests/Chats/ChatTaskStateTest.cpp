#include "BridgeClient/Remote.h"
#include "Chats/ChatTaskState.h"
#include "Chats/ChatsState.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using QueueFixtures::queuedRequest;

namespace {
const QString chatID = QStringLiteral("thread-1");

QueuedRequest request(const QString &id, const QString &chat, const QString &status,
                      std::optional<QString> delivery = std::nullopt)
{
    auto queued = queuedRequest(id);
    queued.thread = chat;
    queued.status = status;
    queued.delivery = std::move(delivery);
    return queued;
}

void markUnread(ChatsState &chats, const QString &chat, qint64 revision)
{
    chats.applyUnreadCompletions({{QStringLiteral("unreadCompletions"), QJsonObject{{chat, QStringLiteral("turn-9")}}},
                                  {QStringLiteral("completionRevision"), revision}});
}
} // namespace

// The badge beside a chat's title: what its turn is doing and how many of its requests wait.
class ChatTaskStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void countsTheRequestsThatWaitForTheChat_data()
    {
        QTest::addColumn<QList<QueuedRequest>>("outbox");
        QTest::addColumn<int>("count");
        const auto waiting = QStringLiteral("Waiting to sync with bridge");
        QTest::newRow("nothing queued") << QList<QueuedRequest>{} << 0;
        QTest::newRow("one request") << QList<QueuedRequest>{request("a", chatID, waiting)} << 1;
        QTest::newRow("any status counts")
            << QList<QueuedRequest>{request("a", chatID, QStringLiteral("Sending")),
                                    request("b", chatID, QStringLiteral("Paused for editing")),
                                    request("c", chatID, QStringLiteral("Needs review: The bridge refused it"))}
            << 3;
        QTest::newRow("steering text joins the running turn")
            << QList<QueuedRequest>{request("a", chatID, waiting, QStringLiteral("steer")),
                                    request("b", chatID, waiting, QStringLiteral("queue"))}
            << 1;
        QTest::newRow("a request that left the shared queue")
            << QList<QueuedRequest>{request("a", chatID, QStringLiteral("Needs review: This request left the queue")),
                                    request("b", chatID, QStringLiteral("Needs review: This request was changed"))}
            << 1;
        QTest::newRow("other chats of the bridge")
            << QList<QueuedRequest>{request("a", QStringLiteral("thread-2"), waiting), request("b", chatID, waiting)}
            << 1;
    }

    void countsTheRequestsThatWaitForTheChat()
    {
        QFETCH(QList<QueuedRequest>, outbox);
        QFETCH(int, count);
        Remote remote(QStringLiteral("badge"));
        remote.queue().setOutbox(outbox);
        ChatTaskState state(remote.chats(), remote.queue());
        QCOMPARE(state.queuedCount(chatID), count);
        // The same thread id on another bridge reads that bridge's queue only.
        Remote other(QStringLiteral("other"));
        QCOMPARE(ChatTaskState(other.chats(), other.queue()).queuedCount(chatID), 0);
    }

    void aRunningTurnHidesAnUnreadCompletion()
    {
        Remote remote(QStringLiteral("badge"));
        ChatTaskState state(remote.chats(), remote.queue());
        QCOMPARE(state.mark(chatID), ChatTaskState::Mark::None);
        markUnread(remote.chats(), chatID, 1);
        QCOMPARE(state.mark(chatID), ChatTaskState::Mark::Completed);
        remote.chats().setActiveTurn(chatID, QStringLiteral("turn-10"));
        QCOMPARE(state.mark(chatID), ChatTaskState::Mark::Working);
        remote.chats().setActiveTurn(chatID, std::nullopt);
        QCOMPARE(state.mark(chatID), ChatTaskState::Mark::Completed);
    }

    void aChangeNamesOnlyTheChatsItTouches()
    {
        Remote remote(QStringLiteral("badge"));
        remote.queue().setOutbox({request("a", chatID, QStringLiteral("Queued"))});
        ChatTaskState state(remote.chats(), remote.queue());
        QSignalSpy changes(&state, &ChatTaskState::threadsChanged);

        remote.queue().setOutbox({request("a", chatID, QStringLiteral("Sending")),
                                  request("b", QStringLiteral("thread-2"), QStringLiteral("Queued"))});
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.takeFirst().first().value<QSet<QString>>(), QSet<QString>{QStringLiteral("thread-2")});
        remote.queue().setOutbox({});
        QCOMPARE(changes.takeFirst().first().value<QSet<QString>>(),
                 (QSet<QString>{chatID, QStringLiteral("thread-2")}));
        remote.chats().setActiveTurn(QStringLiteral("thread-3"), QStringLiteral("turn"));
        QCOMPARE(changes.takeFirst().first().value<QSet<QString>>(), QSet<QString>{QStringLiteral("thread-3")});
        markUnread(remote.chats(), chatID, 1);
        QCOMPARE(changes.takeFirst().first().value<QSet<QString>>(), QSet<QString>{chatID});
        QVERIFY(changes.isEmpty());
    }

    void texts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("one") << 1 << "1 queued request for this chat"
                             << "1 pending request in Queue. This clears when sent or removed; opening the chat "
                                "does not clear it.";
        QTest::newRow("two") << 2 << "2 queued requests for this chat"
                             << "2 pending requests in Queue. This clears when sent or removed; opening the chat "
                                "does not clear it.";
    }

    void texts()
    {
        QFETCH(int, count);
        QFETCH(QString, label);
        QFETCH(QString, toolTip);
        QCOMPARE(ChatTaskState::queuedLabel(count), label);
        QCOMPARE(ChatTaskState::queuedToolTip(count), toolTip);
        QCOMPARE(ChatTaskState::markLabel(ChatTaskState::Mark::Working), QStringLiteral("Working"));
        QCOMPARE(ChatTaskState::markToolTip(ChatTaskState::Mark::Working), QString());
        QCOMPARE(ChatTaskState::markLabel(ChatTaskState::Mark::Completed), QStringLiteral("Task completed, unread"));
    }
};

QUILLMAR_TEST(ChatTaskStateTest)
#include "ChatTaskStateTest.moc"
