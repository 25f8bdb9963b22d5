#include "Approvals/ApprovalsState.h"
#include "Approvals/ServerRequest.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "RealAgent.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
constexpr int generous = 90000;

// The command items the agent completed in the thread, as the client's event stream brought them.
struct CommandItems
{
    explicit CommandItems(Remote &client, const QString &thread)
    {
        client.onEvent(QStringLiteral("item/completed"), EventStage::React, [this, thread](const BridgeEvent &event) {
            const auto item = event.params.value(u"item").toObject();
            if (event.thread == thread && item.value(u"type") == QStringLiteral("commandExecution"))
                items.append(item);
        });
    }

    QList<QJsonObject> items;
};
} // namespace

// The real codex agent asks before it runs a command; the client's answer decides what it does.
class RealAgentApprovalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theAgentFollowsTheAnswer_data()
    {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("status");
        QTest::newRow("accept") << "accept" << "completed";
        QTest::newRow("decline") << "decline" << "declined";
    }

    void theAgentFollowsTheAnswer()
    {
        QFETCH(QString, decision);
        QFETCH(QString, status);
        RealAgent agent;
        if (!agent.start())
            return;
        auto client = agent.connectedClient(QStringLiteral("real-agent"), generous);
        if (!client)
            return;

        wait(client->chats().startThread());
        QVERIFY(client->chats().selected());
        const auto thread = client->chats().selected()->id;
        CommandItems commands(*client, thread);
        const auto marker = QStringLiteral("quillmar-%1").arg(decision);
        wait(client->chats().startTurn(thread, QStringLiteral("run echo ") + marker));

        QTRY_VERIFY_WITH_TIMEOUT(!client->approvals().pending().isEmpty(), generous);
        const auto request = client->approvals().pending().first();
        QCOMPARE(request.method(), QStringLiteral("item/commandExecution/requestApproval"));
        QCOMPARE(request.thread(), thread);
        QVERIFY2(request.params().value(u"command").toString().contains(QStringLiteral("echo ") + marker),
                 qPrintable(request.params().value(u"command").toString()));

        const auto result =
            answerResult(request, decision == u"accept" ? AnswerChoice::Accept : AnswerChoice::Decline);
        QVERIFY(result);
        wait(client->approvals().replyToRequest(request, *result));
        QVERIFY(client->approvals().pending().isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(commands.items.size(), 1, generous);
        const auto item = commands.items.first();
        QCOMPARE(item.value(u"status").toString(), status);
        if (decision == u"accept") {
            QCOMPARE(item.value(u"exitCode").toInt(-1), 0);
            QVERIFY(item.value(u"aggregatedOutput").toString().contains(marker));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!client->chats().runningChatIDs().contains(thread), generous);
        QVERIFY(client->approvals().pending().isEmpty());
    }
};

QUILLMAR_TEST(RealAgentApprovalTest)
#include "RealAgentApprovalTest.moc"
