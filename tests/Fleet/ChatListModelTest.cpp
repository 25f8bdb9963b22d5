#include "BridgeClient/Remote.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatTaskState.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsTabModel.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Platform/UserDefaults.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "RowSignalSpy.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {
Chat chat(const QString &id, const QString &title, double updatedAt)
{
    return Chat{id, title, QStringLiteral("/work"), QStringLiteral("idle"), updatedAt, std::nullopt};
}

std::unique_ptr<BridgeFleet> makeFleet()
{
    return std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
}

QStringList listed(const ChatListModel &list)
{
    QStringList ids;
    for (int row = 0; row < list.rowCount(); ++row)
        ids.append(list.index(row, 0).data(ChatListModel::HostedIDRole).toString());
    return ids;
}

// The rows that one change reported as changed.
QList<int> changedRows(const QSignalSpy &changed)
{
    QList<int> rows;
    for (const auto &signal : changed) {
        const auto first = signal.at(0).toModelIndex();
        const auto last = signal.at(1).toModelIndex();
        for (int row = first.row(); row <= last.row(); ++row)
            rows.append(row);
    }
    return rows;
}

// The fleet tells its lists from the event loop, after the client has applied its change.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
} // namespace

// The Chats tab's list: every machine's chats through the search and the removed-chats setting, and
// each change of a chat on the one row it touches.
class ChatListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        UserDefaults::standard().setData(
            QStringLiteral("bridgeProfiles"),
            StoredProfiles::encode({{"pairing", "Here", "http://127.0.0.1:19876", 0}, {"B", "There", "https://b.ts.net", 1}}));
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("chats-pairing"),
                         Chat::encodeList({chat("a", "Ecole notes", 900), chat("b", "ECOLE plan", 800),
                                           chat("c", QStringLiteral("\u00c9cole caf\u00e9"), 700), chat("d", "", 600),
                                           chat("e", "Nospace", 500), chat("f", "Draft", 400)}));
        defaults.setData(QStringLiteral("chats-B"), Chat::encodeList({chat("a", "Ecole on B", 650)}));
    }

    void searchesTheShownTitle_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << "" << QStringList{"pairing:a", "pairing:b", "pairing:c", "B:a", "pairing:d",
                                                    "pairing:e", "pairing:f"};
        QTest::newRow("case is ignored, accents are not")
            << "ecole" << QStringList{"pairing:a", "pairing:b", "B:a"};
        QTest::newRow("the accented word") << QStringLiteral("\u00e9cole") << QStringList{"pairing:c"};
        QTest::newRow("one space keeps titles with a space")
            << " " << QStringList{"pairing:a", "pairing:b", "pairing:c", "B:a", "pairing:d", "pairing:f"};
        QTest::newRow("a chat without a title") << "untitled" << QStringList{"pairing:d"};
        QTest::newRow("the custom title") << "custom" << QStringList{"pairing:f"};
        QTest::newRow("not the machine") << "there" << QStringList{};
        QTest::newRow("not the chat id") << "f" << QStringList{"pairing:c"};
    }

    void searchesTheShownTitle()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        auto fleet = makeFleet();
        fleet->session(QStringLiteral("pairing"))
            ->chats()
            .applyChatPreferences({{QStringLiteral("chatTitles"),
                                    QJsonObject{{QStringLiteral("f"), QStringLiteral("Custom title")}}}});
        ChatListModel list(*fleet);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setSearch(search);
        QCOMPARE(listed(list), expected);
    }

    // Two machines that list the same thread id give two rows, each on its own machine.
    void theSameThreadOnTwoMachinesIsTwoRows()
    {
        auto fleet = makeFleet();
        ChatListModel list(*fleet);
        const int here = list.rowOf(QStringLiteral("pairing:a"));
        const int there = list.rowOf(QStringLiteral("B:a"));
        QVERIFY(here >= 0 && there >= 0 && here != there);
        QCOMPARE(list.index(here, 0).data().toString(), QStringLiteral("Ecole notes"));
        QCOMPARE(list.index(there, 0).data().toString(), QStringLiteral("Ecole on B"));
        QCOMPARE(list.index(there, 0).data(ChatListModel::HostRole).toString(), QStringLiteral("B"));
    }

    void aChangeOfOneChatTouchesItsRowOnly()
    {
        auto fleet = makeFleet();
        ChatListModel list(*fleet);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto &chats = fleet->session(QStringLiteral("pairing"))->chats();
        const int row = list.rowOf(QStringLiteral("pairing:e"));

        {
            RowSignalSpy rows(list);
            chats.applyChatPreferences(
                {{QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("e"), QStringLiteral("Renamed")}}}});
            settle();
            QVERIFY2(!rows.counts().contains(QLatin1String("reset")) && !rows.counts().contains(QLatin1String("layout")),
                     qPrintable(rows.counts()));
            QVERIFY(!rows.changed.isEmpty());
            for (const int changed : changedRows(rows.changed))
                QCOMPARE(changed, row);
            QCOMPARE(list.index(row, 0).data().toString(), QStringLiteral("Renamed"));
        }
        {
            // A title of a chat that no machine lists touches nothing.
            RowSignalSpy rows(list);
            chats.applyChatPreferences({{QStringLiteral("chatTitles"),
                                         QJsonObject{{QStringLiteral("e"), QStringLiteral("Renamed")},
                                                     {QStringLiteral("zz"), QStringLiteral("Elsewhere")}}}});
            settle();
            QCOMPARE(rows.counts(), QString());
        }
        {
            RowSignalSpy rows(list);
            chats.applyChatPreferences({{QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("e")}}});
            settle();
            QCOMPARE(rows.counts(), QStringLiteral("removed 1"));
            QCOMPARE(list.rowOf(QStringLiteral("pairing:e")), -1);
        }
        {
            // Removed chats asked for: the row comes back with its mark.
            RowSignalSpy rows(list);
            list.setShowRemoved(true);
            QCOMPARE(rows.counts(), QStringLiteral("inserted 1"));
            QCOMPARE(list.index(row, 0).data(ChatListModel::RemovedRole).toBool(), true);
            QCOMPARE(list.index(0, 0).data(ChatListModel::RemovedRole).toBool(), false);
        }
        {
            // A request queued for the chat changes its badge on its row.
            RowSignalSpy rows(list);
            auto request = QueueFixtures::queuedRequest(QStringLiteral("r1"));
            request.thread = QStringLiteral("e");
            fleet->session(QStringLiteral("pairing"))->queue().setOutbox({request});
            QCOMPARE(rows.counts(), QStringLiteral("changed 1"));
            QCOMPARE(changedRows(rows.changed), QList<int>{row});
            QCOMPARE(list.index(row, 0).data(ChatListModel::QueuedCountRole).toInt(), 1);
            fleet->session(QStringLiteral("B"))->chats().setActiveTurn(QStringLiteral("a"), QStringLiteral("turn"));
            QCOMPARE(list.index(list.rowOf(QStringLiteral("B:a")), 0).data(ChatListModel::StatusMarkRole).toInt(),
                     int(ChatTaskState::Mark::Working));
            QCOMPARE(list.index(0, 0).data(ChatListModel::StatusMarkRole).toInt(), int(ChatTaskState::Mark::None));
        }
    }

    // The setting is the app's: every list follows it, and it outlives the list.
    void showingRemovedChatsIsOneSettingForEveryList()
    {
        auto fleet = makeFleet();
        fleet->session(QStringLiteral("pairing"))
            ->chats()
            .applyChatPreferences({{QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("b")}}});
        auto first = std::make_unique<ChatListModel>(*fleet);
        ChatListModel second(*fleet);
        QCOMPARE(first->rowOf(QStringLiteral("pairing:b")), -1);
        first->setShowRemoved(true);
        QVERIFY(second.showRemoved());
        QVERIFY(second.rowOf(QStringLiteral("pairing:b")) >= 0);
        QCOMPARE(UserDefaults::standard().boolFor(ChatListModel::showRemovedKey), true);
        first.reset();
        QVERIFY(ChatListModel(*fleet).showRemoved());
    }

    void olderChatsArePagedPerMachine()
    {
        auto fleet = makeFleet();
        ChatsTabModel tab(*fleet);
        QVERIFY(tab.olderChats().isEmpty());
        fleet->session(QStringLiteral("B"))->chats().setNextCursor(QStringLiteral("25"));
        fleet->session(QStringLiteral("pairing"))->chats().setNextCursor(QStringLiteral("25"));
        fleet->session(QStringLiteral("pairing"))->setMachineName(QStringLiteral("Studio"));
        fleet->session(QStringLiteral("B"))->setMachineName(QString());
        QTRY_COMPARE(tab.olderChats(), (QList<ChatsTabModel::OlderChats>{
                                           {QStringLiteral("pairing"), QStringLiteral("Older chats \u00b7 Studio")},
                                           {QStringLiteral("B"), QStringLiteral("Older chats \u00b7 ")}}));
    }

    // The shown chat is looked up among all chats: removing it leaves it open, losing it closes it.
    void theShownChatOutlivesItsRowButNotItsMachinesList()
    {
        auto fleet = makeFleet();
        ChatsTabModel tab(*fleet);
        auto &chats = fleet->session(QStringLiteral("pairing"))->chats();
        tab.select(QStringLiteral("pairing:b"));
        QCOMPARE(tab.selectedChat(), std::optional<QString>(QStringLiteral("pairing:b")));
        QCOMPARE(chats.selected()->id, QStringLiteral("b"));
        // Another machine's client keeps its own selection.
        QVERIFY(!fleet->session(QStringLiteral("B"))->chats().selected());

        chats.applyChatPreferences({{QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("b")}}});
        settle();
        QCOMPARE(tab.list().rowOf(QStringLiteral("pairing:b")), -1);
        QCOMPARE(tab.shownChat()->id(), QStringLiteral("pairing:b"));

        QSignalSpy shown(&tab, &ChatsTabModel::shownChatChanged);
        chats.setChats({chat("a", "Ecole notes", 900)});
        QCOMPARE(shown.count(), 1);
        QVERIFY(!tab.shownChat());
    }

    void aRequestForAChatNoMachineListsIsClearedAndOpensNothing()
    {
        auto fleet = makeFleet();
        ChatsTabModel tab(*fleet);
        fleet->setRequestedChat(QStringLiteral("pairing:missing"));
        QVERIFY(!fleet->requestedChat());
        QVERIFY(!tab.selectedChat());
        fleet->setRequestedChat(QStringLiteral("B:a"));
        QVERIFY(!fleet->requestedChat());
        QCOMPARE(tab.selectedChat(), std::optional<QString>(QStringLiteral("B:a")));
        QCOMPARE(fleet->session(QStringLiteral("B"))->chats().selected()->id, QStringLiteral("a"));
    }
};

QUILLMAR_TEST(ChatListModelTest)
#include "ChatListModelTest.moc"
