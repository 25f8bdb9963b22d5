#include "BridgeClient/BridgeParts.h"
#include "ChangeSpy.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "FakeNotificationCenter.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/UserDefaults.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace StateTest;

namespace {
const QString chatID = QStringLiteral("T");

QJsonObject item(const QString &type, const QString &id, const QJsonObject &extra = {})
{
    QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("id"), id}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonObject threadParams(const QJsonObject &extra = {})
{
    QJsonObject params{{QStringLiteral("threadId"), chatID}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        params.insert(it.key(), it.value());
    return params;
}

QStringList texts(const QList<Entry> &entries)
{
    QStringList list;
    for (const auto &entry : entries)
        list.append(entry.role + QLatin1Char(':') + entry.text);
    return list;
}
} // namespace

using namespace std::chrono_literals;

// The parts of a client applying the bridge's events, through a fake of their client.
class EventDispatchTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;
    std::unique_ptr<FakeNotificationCenter> center;

    void dispatch(const QJsonObject &element) { link->dispatchEvent(element); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        center = std::make_unique<FakeNotificationCenter>();
        ApprovalNotifications::shared().reset();
        ApprovalNotifications::shared().setCenter(center.get());
        ApprovalNotifications::shared().applyAccessStatus({2, true});
        storeChats(QStringLiteral("p"), {chat(chatID), chat(QStringLiteral("U"))});
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        parts = std::make_unique<BridgeParts>(*link, *clock);
        ApprovalNotifications::shared().observe(*link);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
        ApprovalNotifications::shared().setCenter(nullptr);
        center.reset();
    }

    void applicationApprovalPolicy_data()
    {
        QTest::addColumn<QJsonValue>("applications");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("texts") << QJsonValue(QJsonArray{QStringLiteral("jump-desktop"), QStringLiteral("other")})
                               << QStringList{QStringLiteral("jump-desktop"), QStringLiteral("other")};
        QTest::newRow("a number among them")
            << QJsonValue(QJsonArray{QStringLiteral("jump-desktop"), 3}) << QStringList();
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QStringList();
    }

    void applicationApprovalPolicy()
    {
        QFETCH(QJsonValue, applications);
        QFETCH(QStringList, expected);
        dispatch(bridgeEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"),
                             {{QStringLiteral("applications"), QJsonArray{QStringLiteral("before")}}}));
        QJsonObject params;
        if (!applications.isUndefined())
            params.insert(QStringLiteral("applications"), applications);
        dispatch(bridgeEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"), params));
        QCOMPARE(parts->approvals.approvedApplications(), QSet<QString>(expected.cbegin(), expected.cend()));
    }

    void chatApprovalPolicy_data()
    {
        QTest::addColumn<QJsonValue>("enabled");
        QTest::addColumn<bool>("approved");
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("the text true") << QJsonValue(QStringLiteral("true")) << false;
        QTest::newRow("the number 1") << QJsonValue(1) << false;
    }

    void chatApprovalPolicy()
    {
        QFETCH(QJsonValue, enabled);
        QFETCH(bool, approved);
        dispatch(bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"),
                             threadParams({{QStringLiteral("enabled"), true}})));
        dispatch(bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"),
                             threadParams({{QStringLiteral("enabled"), enabled}})));
        QCOMPARE(parts->approvals.approvedChats().contains(chatID), approved);
    }

    void chatApprovalPolicyWithoutThreadUsesTheEmptyText()
    {
        dispatch(bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"), {{QStringLiteral("enabled"), true}}));
        QCOMPARE(parts->approvals.approvedChats(), QSet<QString>{QString()});
    }

    void rateLimitsUpdated()
    {
        const QJsonObject limit{{QStringLiteral("limitId"), QStringLiteral("codex")},
                                {QStringLiteral("primary"), QJsonObject{{QStringLiteral("usedPercent"), 100}}}};
        dispatch(bridgeEvent(QStringLiteral("account/rateLimits/updated"),
                             {{QStringLiteral("rateLimitsByLimitId"), QJsonObject{{QStringLiteral("codex"), limit}}}}));
        QCOMPARE(parts->usage.limits(), QList<UsageLimit>{UsageLimit::fromJson(limit)});
        QCOMPARE(parts->usage.limitNotices().size(), 1);
        QCOMPARE(parts->usage.limitNotices().first().id, QStringLiteral("codex:primary"));
    }

    void reportReceivedIsNoticedOncePerReport()
    {
        const QJsonObject report{{QStringLiteral("id"), QStringLiteral("r1")},
                                 {QStringLiteral("app"), QStringLiteral("Atlas")},
                                 {QStringLiteral("kind"), QStringLiteral("crash")}};
        dispatch(bridgeEvent(QStringLiteral("bridge/report/received"), report));
        dispatch(bridgeEvent(QStringLiteral("bridge/report/received"), report));
        QCOMPARE(center->added.size(), 1);
        QCOMPARE(center->added.first().identifier, QStringLiteral("report-notice:p:r1"));
        QCOMPARE(center->added.first().content.body, QStringLiteral("Atlas \u00B7 crash. Open the Reports mailbox to review."));
        QVERIFY(UserDefaults::standard().boolFor(QStringLiteral("report-notice:p:r1")));
    }

    void threadEventWithoutThreadIsIgnored()
    {
        ChangeSpy published(
            {&parts->chats, &parts->queue, &parts->approvals, &parts->projects, &parts->usage, &parts->desktop});
        dispatch(bridgeEvent(QStringLiteral("turn/started"),
                             {{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}}, 50));
        dispatch(
            bridgeEvent(QStringLiteral("item/agentMessage/delta"), {{QStringLiteral("itemId"), QStringLiteral("i")},
                                                                    {QStringLiteral("delta"), QStringLiteral("A")}}));
        QCOMPARE(published.count(), 0);
        QVERIFY(parts->chats.runningChatIDs().isEmpty());
        QVERIFY(parts->chats.timelines().snapshot(QString()).entries.isEmpty());
    }

    void activityIsRecordedForTurnsAndMessages_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("itemType");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("turn started") << QStringLiteral("turn/started") << QString() << true;
        QTest::newRow("user message started")
            << QStringLiteral("item/started") << QStringLiteral("userMessage") << true;
        QTest::newRow("agent message completed")
            << QStringLiteral("item/completed") << QStringLiteral("agentMessage") << true;
        QTest::newRow("command completed")
            << QStringLiteral("item/completed") << QStringLiteral("commandExecution") << false;
        QTest::newRow("delta") << QStringLiteral("item/agentMessage/delta") << QString() << false;
        QTest::newRow("turn completed") << QStringLiteral("turn/completed") << QString() << false;
    }

    void activityIsRecordedForTurnsAndMessages()
    {
        QFETCH(QString, method);
        QFETCH(QString, itemType);
        QFETCH(bool, recorded);
        dispatch(
            bridgeEvent(method, threadParams({{QStringLiteral("item"), item(itemType, QStringLiteral("i"))}}), 1000));
        QCOMPARE(parts->chats.chatActivity().value(chatID), recorded ? 1000.0 : 0.0);
        // Written a second later, not at once.
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("chat-activity-p")));
        clock->advance(1s);
        const auto stored = UserDefaults::standard().dictionary(QStringLiteral("chat-activity-p"));
        QCOMPARE(stored.has_value(), recorded);
        if (recorded)
            QCOMPARE(stored->value(chatID).toDouble(), 1000.0);
    }

    void activityNeverMovesBack()
    {
        dispatch(bridgeEvent(QStringLiteral("turn/started"), threadParams(), 1000));
        dispatch(bridgeEvent(QStringLiteral("turn/started"), threadParams(), 900));
        QCOMPARE(parts->chats.chatActivity().value(chatID), 1000.0);
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        dispatch(bridgeEvent(QStringLiteral("turn/started"), threadParams()));
        QVERIFY(parts->chats.chatActivity().value(chatID) >= before);
        // Written soon, once for all three.
        clock->advance(999ms);
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("chat-activity-p")));
        clock->advance(1ms);
        QVERIFY(UserDefaults::standard()
                    .dictionary(QStringLiteral("chat-activity-p"))
                    .value_or(QJsonObject())
                    .value(chatID)
                    .toDouble() >= before);
        QCOMPARE(clock->asked(), QList<std::chrono::milliseconds>{1000ms});
    }

    void automaticApprovalsAddActivityRows()
    {
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(QStringLiteral("bridge/applicationApproval/used"), threadParams()));
        dispatch(
            bridgeEvent(QStringLiteral("bridge/chatApproval/used"),
                        threadParams({{QStringLiteral("kind"), QStringLiteral("item/fileChange/requestApproval")}})));
        dispatch(bridgeEvent(QStringLiteral("bridge/chatApproval/used"),
                             threadParams({{QStringLiteral("kind"), QStringLiteral("commandExecution")}})));
        QCOMPARE(
            texts(parts->chats.entries()),
            (QStringList{
                QStringLiteral(
                    "ACTIVITY:Automatically approved Jump Desktop using this computer\u2019s saved application rule."),
                QStringLiteral("ACTIVITY:Automatically approved file changes using Always approve for this chat."),
                QStringLiteral("ACTIVITY:Automatically approved a command using Always approve for this chat.")}));
        for (const auto &entry : parts->chats.entries())
            QVERIFY(!QUuid::fromString(entry.id).isNull() && entry.id.size() == 36);
    }

    void automaticCloseIsNoticedAndShown()
    {
        parts->chats.selectChat(chat(chatID));
        const auto params = threadParams({{QStringLiteral("id"), QStringLiteral("close-1")}});
        dispatch(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"), params));
        dispatch(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"), params));
        const QString text = QStringLiteral("Closing idle ChatGPT/Codex on  to release this chat\u2019s writer. Always "
                                            "approve for this chat is enabled. Quit popups still need confirmation.");
        QCOMPARE(parts->chats.entries().size(), 1);
        QCOMPARE(parts->chats.entries().first(),
                 (Entry{QStringLiteral("close-1"), QStringLiteral("ACTIVITY"), text, {}, {}}));
        QCOMPARE(center->added.size(), 1);
        QCOMPARE(center->added.first().content.body, text);

        dispatch(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"),
                             {{QStringLiteral("id"), QStringLiteral("close-2")}}));
        QCOMPARE(center->added.size(), 1);
    }

    void turnsStartAndEnd()
    {
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(
            QStringLiteral("turn/started"),
            threadParams({{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")}}}})));
        dispatch(
            bridgeEvent(QStringLiteral("turn/started"),
                        {{QStringLiteral("threadId"), QStringLiteral("U")},
                         {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-2")}}}}));
        QCOMPARE(parts->chats.runningChatIDs(), (QSet<QString>{chatID, QStringLiteral("U")}));
        QCOMPARE(parts->chats.activeTurn(), QStringLiteral("turn-1"));
        QCOMPARE(parts->chats.chats().at(0).status, QStringLiteral("active"));
        QCOMPARE(parts->chats.chats().at(1).status, QStringLiteral("active"));

        dispatch(bridgeEvent(QStringLiteral("turn/completed"), {{QStringLiteral("threadId"), QStringLiteral("U")}}));
        QCOMPARE(parts->chats.runningChatIDs(), QSet<QString>{chatID});
        QCOMPARE(parts->chats.activeTurn(), QStringLiteral("turn-1"));
        QCOMPARE(parts->chats.chats().at(1).status, QStringLiteral("idle"));

        dispatch(bridgeEvent(QStringLiteral("turn/completed"), threadParams()));
        QVERIFY(parts->chats.runningChatIDs().isEmpty());
        QVERIFY(parts->chats.activeTurn().isEmpty());
        QCOMPARE(parts->chats.chats().at(0).status, QStringLiteral("idle"));
    }

    void turnStartedWithoutIdEndsTheTurn()
    {
        dispatch(bridgeEvent(
            QStringLiteral("turn/started"),
            threadParams({{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")}}}})));
        dispatch(bridgeEvent(QStringLiteral("turn/started"), threadParams()));
        QVERIFY(parts->chats.runningChatIDs().isEmpty());
        QCOMPARE(parts->chats.chats().at(0).status, QStringLiteral("idle"));
    }

    void streamedTextGrowsOneRow()
    {
        parts->chats.selectChat(chat(chatID));
        QSignalSpy entriesChanged(&parts->chats, &ChatsState::entriesChanged);
        const auto delta = [&](const QString &method, const QString &id, const QString &text) {
            dispatch(
                bridgeEvent(method, threadParams({{QStringLiteral("itemId"), id}, {QStringLiteral("delta"), text}})));
        };
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("A"));
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("B"));
        delta(QStringLiteral("item/commandExecution/outputDelta"), QStringLiteral("c1"), QStringLiteral("ls\n"));
        QCOMPARE(texts(parts->chats.entries()),
                 (QStringList{QStringLiteral("CODEX:AB"), QStringLiteral("COMMAND:ls\n")}));
        QCOMPARE(entriesChanged.count(), 3);

        // A finished item replaces its row in place; a later delta appends to the finished text.
        dispatch(bridgeEvent(
            QStringLiteral("item/completed"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("agentMessage"), QStringLiteral("m1"),
                                                        {{QStringLiteral("text"), QStringLiteral("Final")}})}})));
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("!"));
        QCOMPARE(texts(parts->chats.entries()),
                 (QStringList{QStringLiteral("CODEX:Final!"), QStringLiteral("COMMAND:ls\n")}));
    }

    void itemsWithoutRowChangeNothing()
    {
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(
            QStringLiteral("item/started"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("reasoning"), QStringLiteral("r1"))}}), 500));
        QVERIFY(parts->chats.entries().isEmpty());
        QVERIFY(!parts->chats.chatActivity().contains(chatID));
        dispatch(bridgeEvent(
            QStringLiteral("item/started"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("commandExecution"), QStringLiteral("c1"),
                                                        {{QStringLiteral("command"), QStringLiteral("make")}})}})));
        QCOMPARE(texts(parts->chats.entries()), QStringList{QStringLiteral("COMMAND:make\n")});
    }

    void otherChatsAreKeptButNotShown()
    {
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(QStringLiteral("item/agentMessage/delta"),
                             {{QStringLiteral("threadId"), QStringLiteral("U")},
                              {QStringLiteral("itemId"), QStringLiteral("m")},
                              {QStringLiteral("delta"), QStringLiteral("elsewhere")}}));
        QVERIFY(parts->chats.entries().isEmpty());
        QCOMPARE(parts->chats.timelines().snapshot(QStringLiteral("U")).entries.size(), 1);
        parts->chats.selectChat(chat(QStringLiteral("U")));
        QCOMPARE(texts(parts->chats.entries()), QStringList{QStringLiteral("CODEX:elsewhere")});
    }

    void errorOfTheSelectedChatIsShown()
    {
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(QStringLiteral("error"), {{QStringLiteral("threadId"), QStringLiteral("U")},
                                                       {QStringLiteral("message"), QStringLiteral("elsewhere")}}));
        QVERIFY(link->error.isEmpty());
        dispatch(bridgeEvent(QStringLiteral("error"),
                             threadParams({{QStringLiteral("message"), QStringLiteral("Model overloaded")}})));
        QCOMPARE(link->error, QStringLiteral("{\n    \"message\": \"Model overloaded\",\n    \"threadId\": \"T\"\n}"));
    }

    void unknownMethodOnlyRepublishes()
    {
        dispatch(
            bridgeEvent(QStringLiteral("chatID/tokenUsage/updated"), threadParams({{QStringLiteral("usage"), 4}})));
        QVERIFY(parts->chats.timelines().snapshot(chatID).entries.isEmpty());
        QVERIFY(parts->chats.runningChatIDs().isEmpty());
    }

    void handlersRunByStageThenByRegistration()
    {
        EventTable table;
        QStringList ran;
        const auto record = [&ran](const QString &name) {
            return [&ran, name](const BridgeEvent &) { ran.append(name); };
        };
        table.add(QStringLiteral("turn/completed"), EventStage::React, record(QStringLiteral("react 1")));
        table.add(QStringLiteral("turn/completed"), EventStage::Apply, record(QStringLiteral("apply 1")));
        table.add(QStringLiteral("turn/started"), EventStage::Apply, record(QStringLiteral("other method")));
        table.add(QStringLiteral("turn/completed"), EventStage::React, record(QStringLiteral("react 2")));
        table.add(QStringLiteral("turn/completed"), EventStage::Apply, record(QStringLiteral("apply 2")));

        table.dispatch(BridgeEvent::parse(bridgeEvent(QStringLiteral("turn/completed"), threadParams())));

        QCOMPARE(ran, (QStringList{QStringLiteral("apply 1"), QStringLiteral("apply 2"), QStringLiteral("react 1"),
                                   QStringLiteral("react 2")}));
    }

    // The selected chat's reload after its turn ends is asked for after every part applied the event,
    // a part registered after the chats included.
    void finishedTurnReloadSeesEveryPartApplied()
    {
        link->isConnected = true;
        parts->chats.selectChat(chat(chatID));
        dispatch(bridgeEvent(
            QStringLiteral("turn/started"),
            threadParams({{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")}}}})));
        QCOMPARE(parts->chats.activeTurn(), QStringLiteral("turn-1"));
        bool lateApplied = false;
        link->onEvent(QStringLiteral("turn/completed"), EventStage::Apply,
                      [&lateApplied](const BridgeEvent &) { lateApplied = true; });
        QStringList seen;
        link->answer = [&](const FakeBridgeLink::Call &call) {
            seen.append(call.method + QStringLiteral(": turn \"") + parts->chats.activeTurn() +
                        QStringLiteral("\", running ") + QString::number(parts->chats.runningChatIDs().size()) +
                        (lateApplied ? QStringLiteral(", late part applied") : QString()));
            return QJsonObject{{QStringLiteral("data"), QJsonArray()}};
        };

        dispatch(bridgeEvent(QStringLiteral("turn/completed"), threadParams()));

        QTRY_COMPARE(link->steps().size(), 3);
        QCOMPARE(seen.first(), QStringLiteral("thread/turns/list: turn \"\", running 0, late part applied"));
        QCOMPARE(link->steps(),
                 (QStringList{QStringLiteral("rpc thread/turns/list"), QStringLiteral("rpc account/rateLimits/read"),
                              QStringLiteral("rpc account/usage/read")}));
    }
};

QUILLMAR_TEST(EventDispatchTest)
#include "EventDispatchTest.moc"
