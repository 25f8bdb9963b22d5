#include "Chats/ChatsState.h"
#include "FleetTestSupport.h"
#include "RowSignalSpy.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>
#include <functional>

using namespace FleetTest;

namespace {
Chat chat(const QString &id, double updatedAt)
{
    return Chat{id,          QStringLiteral("Chat ") + id, QStringLiteral("/work"), QStringLiteral("idle"), updatedAt,
                std::nullopt};
}

QStringList order(const QList<HostedChat> &chats)
{
    QStringList ids;
    for (const auto &hosted : chats)
        ids.append(hosted.id());
    return ids;
}

// The list as it was computed before the fleet kept one: every machine's chats, sorted afresh.
QList<HostedChat> recomputed(BridgeFleet &fleet)
{
    QList<HostedChat> chats;
    for (const auto &profile : fleet.profiles()) {
        for (const auto &chat : fleet.session(profile.id)->chats().chats())
            chats.append({chat, profile.id});
    }
    std::stable_sort(chats.begin(), chats.end(),
                     [&fleet](const HostedChat &a, const HostedChat &b) { return fleet.isMoreRecent(a, b); });
    return chats;
}

using Change = std::function<void(BridgeFleet &)>;
} // namespace

class FleetChatListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0}, {"B", "There", "https://b.ts.net", 1}});
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("chats-pairing"), Chat::encodeList({chat("a", 300), chat("b", 100)}));
        defaults.setData(QStringLiteral("chats-B"), Chat::encodeList({chat("c", 200), chat("d", 50)}));
    }

    void startsWithEveryMachinesChatsNewestFirst()
    {
        auto fleet = makeFleet();
        QCOMPARE(order(fleet->allChats()), (QStringList{"pairing:a", "B:c", "pairing:b", "B:d"}));
        QCOMPARE(fleet->chatList().rowCount(), 4);
        const auto row = fleet->chatList().index(1);
        QCOMPARE(row.data().toString(), QStringLiteral("Chat c"));
        QCOMPARE(row.data(FleetChatList::HostedIDRole).toString(), QStringLiteral("B:c"));
        QCOMPARE(row.data(FleetChatList::HostRole).toString(), QStringLiteral("B"));
        QCOMPARE(row.data(FleetChatList::ActivityRole).toDouble(), 200.0);
    }

    // One change on one machine reaches only the rows it touches, and the kept list stays what a
    // fresh sort of every machine's chats gives.
    void aChangeTouchesOnlyItsRows_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("fired");
        QTest::addColumn<QStringList>("expected");

        const auto chatsOf = [](BridgeFleet &fleet, const char *host) -> ChatsState & {
            return fleet.session(QString::fromLatin1(host))->chats();
        };
        QTest::newRow("a chat added on one machine") << Change([=](BridgeFleet &fleet) {
            chatsOf(fleet, "B").setChats({chat("c", 200), chat("d", 50), chat("e", 150)});
        }) << "inserted 1" << QStringList{"pairing:a", "B:c", "B:e", "pairing:b", "B:d"};
        QTest::newRow("a chat gone from one machine")
            << Change([=](BridgeFleet &fleet) { chatsOf(fleet, "pairing").setChats({chat("a", 300)}); }) << "removed 1"
            << QStringList{"pairing:a", "B:c", "B:d"};
        QTest::newRow("a title changed") << Change([=](BridgeFleet &fleet) {
            chatsOf(fleet, "pairing").applyChatPreferences({{"chatTitles", QJsonObject{{"b", "Renamed"}}}});
        }) << "changed 1" << QStringList{"pairing:a", "B:c", "pairing:b", "B:d"};
        QTest::newRow("a turn started") << Change([=](BridgeFleet &fleet) {
            chatsOf(fleet, "B").setActiveTurn("d", QStringLiteral("t1"));
        }) << "changed 1" << QStringList{"pairing:a", "B:c", "pairing:b", "B:d"};
        QTest::newRow("newer activity moves a chat up")
            << Change([=](BridgeFleet &fleet) { chatsOf(fleet, "B").recordChatActivity("d", 250); })
            << "changed 1, moved 1" << QStringList{"pairing:a", "B:d", "B:c", "pairing:b"};
        QTest::newRow("activity of a chat not listed")
            << Change([=](BridgeFleet &fleet) { chatsOf(fleet, "B").recordChatActivity("elsewhere", 900); }) << ""
            << QStringList{"pairing:a", "B:c", "pairing:b", "B:d"};
        QTest::newRow("a reloaded page that holds the same chats") << Change([=](BridgeFleet &fleet) {
            chatsOf(fleet, "B").setChats({chat("d", 50), chat("c", 200)});
        }) << "" << QStringList{"pairing:a", "B:c", "pairing:b", "B:d"};
        QTest::newRow("a newer update of a listed chat") << Change([=](BridgeFleet &fleet) {
            chatsOf(fleet, "pairing").setChats({chat("a", 300), chat("b", 500)});
        }) << "changed 1, moved 1" << QStringList{"pairing:b", "pairing:a", "B:c", "B:d"};
        QTest::newRow("a machine paired with a new bridge")
            << Change([=](BridgeFleet &fleet) { chatsOf(fleet, "pairing").resetForNewBridge(); }) << "removed 2"
            << QStringList{"B:c", "B:d"};
        QTest::newRow("a machine removed")
            << Change([](BridgeFleet &fleet) { fleet.removeProfile(QStringLiteral("B")); }) << "removed 2"
            << QStringList{"pairing:a", "pairing:b"};
    }

    void aChangeTouchesOnlyItsRows()
    {
        QFETCH(Change, change);
        QFETCH(QString, fired);
        QFETCH(QStringList, expected);

        auto fleet = makeFleet();
        RowSignalSpy rows(fleet->chatList());
        change(*fleet);
        QCOMPARE(rows.counts(), fired);
        QCOMPARE(order(fleet->allChats()), expected);
        QCOMPARE(fleet->allChats(), recomputed(*fleet));
    }

    void theChangedRowIsTheOneNamed()
    {
        auto fleet = makeFleet();
        auto &list = fleet->chatList();
        RowSignalSpy rows(list);
        fleet->session(QStringLiteral("B"))->chats().setChats({chat("c", 200), chat("d", 50), chat("e", 150)});
        QCOMPARE(rows.inserted.first().at(1).toInt(), 2);
        QCOMPARE(rows.inserted.first().at(2).toInt(), 2);

        fleet->session(QStringLiteral("pairing"))
            ->chats()
            .applyChatPreferences({{"chatTitles", QJsonObject{{"b", "Renamed"}}}});
        const auto changed = rows.changed.first().at(0).toModelIndex();
        QCOMPARE(changed.row(), 3);
        QCOMPARE(changed.data().toString(), QStringLiteral("Renamed"));
    }
};

QUILLMAR_TEST(FleetChatListTest)
#include "FleetChatListTest.moc"
