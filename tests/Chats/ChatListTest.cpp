#include "BridgeClient/BridgeParts.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {
QJsonObject listItem(const QString &id, double updatedAt)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), QStringLiteral("Chat ") + id},
            {QStringLiteral("updatedAt"), updatedAt},
            {QStringLiteral("status"), QJsonObject{{QStringLiteral("type"), QStringLiteral("idle")}}}};
}

QStringList ids(const QList<Chat> &chats)
{
    QStringList list;
    for (const auto &chat : chats)
        list.append(chat.id);
    return list;
}
} // namespace

// The chat list of one bridge: its order, and the cached list that a broken reply must not empty.
class ChatListTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;

    ChatsState &chats() { return parts->chats; }

    void makeClient()
    {
        parts.reset();
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        makeClient();
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    // Chats "id:updatedAt" or "id:updatedAt:activity"; the list sorted with the order test.
    void chatsSortByTheirLatestTimeThenByID_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the later update first") << QStringList{"A:10", "B:20"} << QStringList{"B", "A"};
        QTest::newRow("recorded activity later than the update counts")
            << QStringList{"A:10:30", "B:20"} << QStringList{"A", "B"};
        QTest::newRow("earlier activity leaves the update") << QStringList{"A:30:5", "B:20"} << QStringList{"A", "B"};
        QTest::newRow("equal times: the greater id first")
            << QStringList{"a1:10", "b2:10", "B2:10"} << QStringList{"b2", "a1", "B2"};
        QTest::newRow("activity equal to another's update ties by id")
            << QStringList{"M:5:20", "N:20"} << QStringList{"N", "M"};
        QTest::newRow("never updated, never active: by id") << QStringList{"x:0", "y:0"} << QStringList{"y", "x"};
    }

    void chatsSortByTheirLatestTimeThenByID()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, expected);
        QList<Chat> list;
        for (const auto &row : std::as_const(listed)) {
            const auto fields = row.split(QLatin1Char(':'));
            list.append(Chat{fields.at(0), QString(), QString(), QStringLiteral("idle"), fields.at(1).toDouble(),
                             std::nullopt});
            if (fields.size() > 2)
                chats().recordChatActivity(fields.at(0), fields.at(2).toDouble());
        }
        const auto before = [this](const Chat &a, const Chat &b) { return chats().chatSortsBefore(a, b); };
        std::stable_sort(list.begin(), list.end(), before);
        QCOMPARE(ids(list), expected);
        // A strict order: no chat before itself, never both ways.
        for (const auto &a : std::as_const(list)) {
            QVERIFY(!before(a, a));
            for (const auto &b : std::as_const(list))
                QVERIFY(!(before(a, b) && before(b, a)));
        }
    }

    void aReplyWithoutAChatListKeepsTheListAndItsCache_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("no list") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("text") << QJsonValue(QStringLiteral("none"));
        QTest::newRow("an object") << QJsonValue(QJsonObject{{QStringLiteral("id"), QStringLiteral("C")}});
        QTest::newRow("a list with a number") << QJsonValue(QJsonArray{listItem(QStringLiteral("C"), 3), 7});
    }

    void aReplyWithoutAChatListKeepsTheListAndItsCache()
    {
        QFETCH(QJsonValue, data);
        link->answers.insert(QStringLiteral("thread/list"),
                             {{QStringLiteral("data"),
                               QJsonArray{listItem(QStringLiteral("A"), 2), listItem(QStringLiteral("B"), 1)}},
                              {QStringLiteral("nextCursor"), QStringLiteral("c1")}});
        QVERIFY(runToEnd(chats().loadChats(false)).value);
        const auto cached = UserDefaults::standard().data(QStringLiteral("chats-p"));
        QVERIFY(cached);

        QJsonObject broken{{QStringLiteral("nextCursor"), QStringLiteral("c9")}};
        if (!data.isUndefined())
            broken.insert(QStringLiteral("data"), data);
        link->answers.insert(QStringLiteral("thread/list"), broken);
        for (const bool append : {false, true}) {
            const auto failed = runToEnd(chats().loadChats(append));
            QVERIFY(failed.error);
            QCOMPARE(failed.error->localizedDescription(), QStringLiteral("The bridge's reply has no chat list."));
            QCOMPARE(ids(chats().chats()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
            QCOMPARE(chats().nextCursor(), std::optional(QStringLiteral("c1")));
            QCOMPARE(UserDefaults::standard().data(QStringLiteral("chats-p")), cached);
        }

        // The next start of the client still begins with the list.
        makeClient();
        QCOMPARE(ids(chats().chats()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    }
};

QUILLMAR_TEST(ChatListTest)
#include "ChatListTest.moc"
