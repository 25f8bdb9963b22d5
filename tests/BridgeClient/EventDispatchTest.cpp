#include "App/UsageState.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "ChangeSpy.h"
#include "Chats/ChatsState.h"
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

class EventDispatchTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Remote> remote;
    QList<ApprovalNotifications::Notice> notices;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        ApprovalNotifications::shared().reset();
        ApprovalNotifications::shared().setAllowed(true);
        notices.clear();
        connect(&ApprovalNotifications::shared(), &ApprovalNotifications::delivered, this,
                [this](const ApprovalNotifications::Notice &notice) { notices.append(notice); });
        storeChats(QStringLiteral("p"), {chat(chatID), chat(QStringLiteral("U"))});
        remote = std::make_unique<Remote>(QStringLiteral("p"));
    }

    void cleanup()
    {
        remote.reset();
        disconnect(&ApprovalNotifications::shared(), nullptr, this, nullptr);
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
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"),
                                          {{QStringLiteral("applications"), QJsonArray{QStringLiteral("before")}}}));
        QJsonObject params;
        if (!applications.isUndefined())
            params.insert(QStringLiteral("applications"), applications);
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/applicationApprovalPolicy/changed"), params));
        QCOMPARE(remote->approvalsState().approvedApplications(), QSet<QString>(expected.cbegin(), expected.cend()));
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
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"),
                                          threadParams({{QStringLiteral("enabled"), true}})));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"),
                                          threadParams({{QStringLiteral("enabled"), enabled}})));
        QCOMPARE(remote->approvalsState().approvedChats().contains(chatID), approved);
    }

    void chatApprovalPolicyWithoutThreadUsesTheEmptyText()
    {
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("bridge/chatApprovalPolicy/changed"), {{QStringLiteral("enabled"), true}}));
        QCOMPARE(remote->approvalsState().approvedChats(), QSet<QString>{QString()});
    }

    void rateLimitsUpdated()
    {
        const QJsonObject limit{{QStringLiteral("limitId"), QStringLiteral("codex")},
                                {QStringLiteral("primary"), QJsonObject{{QStringLiteral("usedPercent"), 100}}}};
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("account/rateLimits/updated"),
                        {{QStringLiteral("rateLimitsByLimitId"), QJsonObject{{QStringLiteral("codex"), limit}}}}));
        QCOMPARE(remote->usageState().limits(), QList<UsageLimit>{UsageLimit::fromJson(limit)});
        QCOMPARE(remote->usageState().limitNotices().size(), 1);
        QCOMPARE(remote->usageState().limitNotices().first().id, QStringLiteral("codex:primary"));
    }

    void reportReceivedIsNoticedOncePerReport()
    {
        const QJsonObject report{{QStringLiteral("id"), QStringLiteral("r1")},
                                 {QStringLiteral("app"), QStringLiteral("Atlas")},
                                 {QStringLiteral("kind"), QStringLiteral("crash")}};
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/report/received"), report));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/report/received"), report));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().identifier, QStringLiteral("report-notice:p:r1"));
        QCOMPARE(notices.first().body, QStringLiteral("Atlas \u00B7 crash. Open the Reports mailbox to review."));
        QVERIFY(UserDefaults::standard().boolFor(QStringLiteral("report-notice:p:r1")));
    }

    void threadEventWithoutThreadIsIgnored()
    {
        ChangeSpy published(*remote);
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/started"),
                        {{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}}, 50));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("item/agentMessage/delta"), {{QStringLiteral("itemId"), QStringLiteral("i")},
                                                                    {QStringLiteral("delta"), QStringLiteral("A")}}));
        QCOMPARE(published.count(), 0);
        QVERIFY(remote->chatsState().runningChatIDs().isEmpty());
        QVERIFY(remote->chatsState().timelines().snapshot(QString()).entries.isEmpty());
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
        remote->dispatchEvent(
            bridgeEvent(method, threadParams({{QStringLiteral("item"), item(itemType, QStringLiteral("i"))}}), 1000));
        QCOMPARE(remote->chatsState().chatActivity().value(chatID), recorded ? 1000.0 : 0.0);
        const auto stored = [] {
            return UserDefaults::standard().dictionary(QStringLiteral("chat-activity-p")).value_or(QJsonObject());
        };
        if (recorded)
            QTRY_VERIFY(stored().contains(chatID));
        else
            QVERIFY(!UserDefaults::standard().contains(QStringLiteral("chat-activity-p")));
    }

    void activityNeverMovesBack()
    {
        remote->dispatchEvent(bridgeEvent(QStringLiteral("turn/started"), threadParams(), 1000));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("turn/started"), threadParams(), 900));
        QCOMPARE(remote->chatsState().chatActivity().value(chatID), 1000.0);
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        remote->dispatchEvent(bridgeEvent(QStringLiteral("turn/started"), threadParams()));
        QVERIFY(remote->chatsState().chatActivity().value(chatID) >= before);
        // Written soon, once for all three.
        QTRY_VERIFY(UserDefaults::standard()
                        .dictionary(QStringLiteral("chat-activity-p"))
                        .value_or(QJsonObject())
                        .value(chatID)
                        .toDouble() >= before);
    }

    void automaticApprovalsAddActivityRows()
    {
        remote->selectChat(chat(chatID));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/applicationApproval/used"), threadParams()));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("bridge/chatApproval/used"),
                        threadParams({{QStringLiteral("kind"), QStringLiteral("item/fileChange/requestApproval")}})));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("bridge/chatApproval/used"),
                        threadParams({{QStringLiteral("kind"), QStringLiteral("commandExecution")}})));
        QCOMPARE(
            texts(remote->chatsState().entries()),
            (QStringList{
                QStringLiteral(
                    "ACTIVITY:Automatically approved Jump Desktop using this computer\u2019s saved application rule."),
                QStringLiteral("ACTIVITY:Automatically approved file changes using Always approve for this chat."),
                QStringLiteral("ACTIVITY:Automatically approved a command using Always approve for this chat.")}));
        for (const auto &entry : remote->chatsState().entries())
            QVERIFY(!QUuid::fromString(entry.id).isNull() && entry.id.size() == 36);
    }

    void automaticCloseIsNoticedAndShown()
    {
        remote->selectChat(chat(chatID));
        const auto params = threadParams({{QStringLiteral("id"), QStringLiteral("close-1")}});
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"), params));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"), params));
        const QString text = QStringLiteral("Closing idle ChatGPT/Codex on  to release this chat\u2019s writer. Always "
                                            "approve for this chat is enabled. Quit popups still need confirmation.");
        QCOMPARE(remote->chatsState().entries().size(), 1);
        QCOMPARE(remote->chatsState().entries().first(),
                 (Entry{QStringLiteral("close-1"), QStringLiteral("ACTIVITY"), text, {}, {}}));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().body, text);

        remote->dispatchEvent(bridgeEvent(QStringLiteral("bridge/desktopClose/automatic"),
                                          {{QStringLiteral("id"), QStringLiteral("close-2")}}));
        QCOMPARE(notices.size(), 1);
    }

    void turnsStartAndEnd()
    {
        remote->selectChat(chat(chatID));
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("turn/started"),
            threadParams({{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")}}}})));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/started"),
                        {{QStringLiteral("threadId"), QStringLiteral("U")},
                         {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-2")}}}}));
        QCOMPARE(remote->chatsState().runningChatIDs(), (QSet<QString>{chatID, QStringLiteral("U")}));
        QCOMPARE(remote->chatsState().activeTurn(), QStringLiteral("turn-1"));
        QCOMPARE(remote->chatsState().chats().at(0).status, QStringLiteral("active"));
        QCOMPARE(remote->chatsState().chats().at(1).status, QStringLiteral("active"));

        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("turn/completed"), {{QStringLiteral("threadId"), QStringLiteral("U")}}));
        QCOMPARE(remote->chatsState().runningChatIDs(), QSet<QString>{chatID});
        QCOMPARE(remote->chatsState().activeTurn(), QStringLiteral("turn-1"));
        QCOMPARE(remote->chatsState().chats().at(1).status, QStringLiteral("idle"));

        remote->dispatchEvent(bridgeEvent(QStringLiteral("turn/completed"), threadParams()));
        QVERIFY(remote->chatsState().runningChatIDs().isEmpty());
        QVERIFY(remote->chatsState().activeTurn().isEmpty());
        QCOMPARE(remote->chatsState().chats().at(0).status, QStringLiteral("idle"));
    }

    void turnStartedWithoutIdEndsTheTurn()
    {
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("turn/started"),
            threadParams({{QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-1")}}}})));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("turn/started"), threadParams()));
        QVERIFY(remote->chatsState().runningChatIDs().isEmpty());
        QCOMPARE(remote->chatsState().chats().at(0).status, QStringLiteral("idle"));
    }

    void streamedTextGrowsOneRow()
    {
        remote->selectChat(chat(chatID));
        QSignalSpy entriesChanged(&remote->chatsState(), &ChatsState::entriesChanged);
        const auto delta = [&](const QString &method, const QString &id, const QString &text) {
            remote->dispatchEvent(
                bridgeEvent(method, threadParams({{QStringLiteral("itemId"), id}, {QStringLiteral("delta"), text}})));
        };
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("A"));
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("B"));
        delta(QStringLiteral("item/commandExecution/outputDelta"), QStringLiteral("c1"), QStringLiteral("ls\n"));
        QCOMPARE(texts(remote->chatsState().entries()),
                 (QStringList{QStringLiteral("CODEX:AB"), QStringLiteral("COMMAND:ls\n")}));
        QCOMPARE(entriesChanged.count(), 3);

        // A finished item replaces its row in place; a later delta appends to the finished text.
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("item/completed"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("agentMessage"), QStringLiteral("m1"),
                                                        {{QStringLiteral("text"), QStringLiteral("Final")}})}})));
        delta(QStringLiteral("item/agentMessage/delta"), QStringLiteral("m1"), QStringLiteral("!"));
        QCOMPARE(texts(remote->chatsState().entries()),
                 (QStringList{QStringLiteral("CODEX:Final!"), QStringLiteral("COMMAND:ls\n")}));
    }

    void itemsWithoutRowChangeNothing()
    {
        remote->selectChat(chat(chatID));
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("item/started"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("reasoning"), QStringLiteral("r1"))}}), 500));
        QVERIFY(remote->chatsState().entries().isEmpty());
        QVERIFY(!remote->chatsState().chatActivity().contains(chatID));
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("item/started"),
            threadParams({{QStringLiteral("item"), item(QStringLiteral("commandExecution"), QStringLiteral("c1"),
                                                        {{QStringLiteral("command"), QStringLiteral("make")}})}})));
        QCOMPARE(texts(remote->chatsState().entries()), QStringList{QStringLiteral("COMMAND:make\n")});
    }

    void otherChatsAreKeptButNotShown()
    {
        remote->selectChat(chat(chatID));
        remote->dispatchEvent(bridgeEvent(QStringLiteral("item/agentMessage/delta"),
                                          {{QStringLiteral("threadId"), QStringLiteral("U")},
                                           {QStringLiteral("itemId"), QStringLiteral("m")},
                                           {QStringLiteral("delta"), QStringLiteral("elsewhere")}}));
        QVERIFY(remote->chatsState().entries().isEmpty());
        QCOMPARE(remote->chatsState().timelines().snapshot(QStringLiteral("U")).entries.size(), 1);
        remote->selectChat(chat(QStringLiteral("U")));
        QCOMPARE(texts(remote->chatsState().entries()), QStringList{QStringLiteral("CODEX:elsewhere")});
    }

    void errorOfTheSelectedChatIsShown()
    {
        remote->selectChat(chat(chatID));
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("error"), {{QStringLiteral("threadId"), QStringLiteral("U")},
                                                  {QStringLiteral("message"), QStringLiteral("elsewhere")}}));
        QVERIFY(remote->error().isEmpty());
        remote->dispatchEvent(bridgeEvent(
            QStringLiteral("error"), threadParams({{QStringLiteral("message"), QStringLiteral("Model overloaded")}})));
        QCOMPARE(remote->error(),
                 QStringLiteral("{\n    \"message\": \"Model overloaded\",\n    \"threadId\": \"T\"\n}"));
    }

    void unknownMethodOnlyRepublishes()
    {
        remote->dispatchEvent(
            bridgeEvent(QStringLiteral("chatID/tokenUsage/updated"), threadParams({{QStringLiteral("usage"), 4}})));
        QVERIFY(remote->chatsState().timelines().snapshot(chatID).entries.isEmpty());
        QVERIFY(remote->chatsState().runningChatIDs().isEmpty());
    }
};

QUILLMAR_TEST(EventDispatchTest)
#include "EventDispatchTest.moc"
