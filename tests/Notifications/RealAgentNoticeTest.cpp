#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNotificationCenter.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/RequestNotifications.h"
#include "Platform/UserDefaults.h"
#include "RealAgent.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int generous = 90000;
} // namespace

// The real codex agent asks before it runs a command; the notice's "approve", with no window open, runs it.
class RealAgentNoticeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void approvingFromTheNoticeRunsTheCommand()
    {
        RealAgent agent;
        if (!agent.start())
            return;
        auto client = agent.connectedClient(QStringLiteral("real-agent"), generous);
        if (!client)
            return;
        UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"),
                                         StoredProfiles::encode({BridgeProfile{QStringLiteral("real-agent"),
                                                                               QStringLiteral("Studio"),
                                                                               agent.bridge.endpoint(), 0}}));
        FakeNotificationCenter center;
        auto &notifications = ApprovalNotifications::shared();
        notifications.reset();
        notifications.setCenter(&center);
        notifications.start();
        notifications.setResponder(&respondToNotificationAction);
        wait(notifications.refreshAccessStatus());

        QList<QJsonObject> commands;
        wait(client->chats().startThread());
        const auto thread = client->chats().selected()->id;
        client->onEvent(QStringLiteral("item/completed"), EventStage::React, [&](const BridgeEvent &event) {
            const auto item = event.params.value(u"item").toObject();
            if (event.thread == thread && item.value(u"type") == QStringLiteral("commandExecution"))
                commands.append(item);
        });
        wait(client->chats().startTurn(thread, QStringLiteral("run echo quillmar-notice")));
        QTRY_VERIFY_WITH_TIMEOUT(!client->approvals().pending().isEmpty(), generous);
        const auto request = client->approvals().pending().first();
        const auto identity = HostedRequest::identity(request, client->profileID());
        notifications.synchronize({{identity, client->profileID(), request, QStringLiteral("Studio")}});
        const auto identifier = QStringLiteral("approval:") + identity;
        QVERIFY(center.find(identifier));

        QSignalSpy handled(&notifications, &ApprovalNotifications::responseHandled);
        center.respond(identifier, QStringLiteral("approve"));
        QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, generous);
        QCOMPARE(center.removed, QStringList{identifier});

        QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, generous);
        QCOMPARE(commands.first().value(u"status").toString(), QStringLiteral("completed"));
        QCOMPARE(commands.first().value(u"exitCode").toInt(-1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!client->chats().runningChatIDs().contains(thread), generous);
        notifications.reset();
        notifications.setCenter(nullptr);
    }
};

QUILLMAR_TEST(RealAgentNoticeTest)
#include "RealAgentNoticeTest.moc"
