#include "AgentTurn.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNotificationCenter.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/ReplyDrafts.h"
#include "Notifications/RequestNotifications.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {
QStringList texts(const QList<Entry> &entries, const QString &role)
{
    QStringList found;
    for (const auto &entry : entries) {
        if (entry.role == role)
            found.append(entry.text);
    }
    return found;
}
} // namespace

// Answers given from a notice reach the stand-in bridge by the stored profile alone.
class NotificationAnswerEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNotificationCenter> center;
    std::unique_ptr<StandInBridge> bridge;
    std::unique_ptr<Remote> client;
    QString thread;

    ApprovalNotifications &controller() { return ApprovalNotifications::shared(); }

    // A turn that waits on the user, and its notice posted from the client's pending list.
    QString waitingNotice(const QString &words)
    {
        wait(say(client.get(), thread, words));
        if (!QTest::qWaitFor([this] { return client->approvals().pending().size() == 1; }, TestWait::hang))
            return {};
        const auto request = client->approvals().pending().first();
        const auto identity = HostedRequest::identity(request, client->profileID());
        controller().synchronize({{identity, client->profileID(), request, QStringLiteral("Studio")}});
        return QStringLiteral("approval:") + identity;
    }

    void respond(const QString &identifier, const QString &action, std::optional<QString> text = std::nullopt)
    {
        QSignalSpy handled(&controller(), &ApprovalNotifications::responseHandled);
        center->respond(identifier, action, std::move(text));
        QTRY_COMPARE(handled.size(), 1);
    }

    QJsonArray bridgePending()
    {
        return wait(sendNotificationActionRequest(QStringLiteral("/pending"), std::nullopt, std::nullopt,
                                                  bridge->endpoint(), bridge->token()))
            .value(u"pending")
            .toArray();
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
        bridge = std::make_unique<StandInBridge>();
        QVERIFY2(bridge->start(), qPrintable(bridge->output()));
        client = standInClient(QStringLiteral("studio"), *bridge);
        QTRY_VERIFY(client->connected());
        // The profile as the fleet stores it; the token went to the keyring at the handshake.
        UserDefaults::standard().setData(
            QStringLiteral("bridgeProfiles"),
            StoredProfiles::encode({BridgeProfile{QStringLiteral("studio"), QStringLiteral("Studio"), bridge->endpoint(), 0}}));
        wait(client->chats().startThread());
        thread = client->chats().selected()->id;

        center = std::make_unique<FakeNotificationCenter>();
        controller().reset();
        controller().setCenter(center.get());
        controller().start();
        controller().setResponder(&respondToNotificationAction);
        wait(controller().refreshAccessStatus());
    }

    void cleanup()
    {
        controller().reset();
        controller().setCenter(nullptr);
        center.reset();
        client.reset();
        bridge.reset();
    }

    void approveRunsTheCommand()
    {
        const auto identifier = waitingNotice(QStringLiteral("run ls"));
        QVERIFY(center->find(identifier));
        respond(identifier, QStringLiteral("approve"));
        QCOMPARE(center->removed, QStringList{identifier});
        QVERIFY(!center->find(QStringLiteral("notification-response-error")));
        QVERIFY(bridgePending().isEmpty());
        QTRY_COMPARE(texts(client->chats().entries(), QStringLiteral("CODEX")), QStringList{QStringLiteral("I ran `ls`.")});
    }

    void aTypedReplyAnswersTheQuestion()
    {
        const auto identifier = waitingNotice(QStringLiteral("ask me"));
        const auto request = client->approvals().pending().first();
        QCOMPARE(ApprovalNotifications::requestActions(request).at(1).identifier, QStringLiteral("reply"));
        respond(identifier, QStringLiteral("reply"), QStringLiteral(" Teal "));
        QCOMPARE(center->removed, QStringList{identifier});
        QTRY_VERIFY(texts(client->chats().entries(), QStringLiteral("CODEX")).contains(QStringLiteral("You chose  Teal .")));
        // Answered: the draft went with it.
        QVERIFY(!notificationReplyDraft(client->profileID(), request));
    }

    // Answered in the application first: nothing is sent, the notice goes and the failure says so.
    void aRequestAnsweredElsewhere()
    {
        const auto identifier = waitingNotice(QStringLiteral("run ls"));
        const auto request = client->approvals().pending().first();
        wait(client->replyToRequest(request, QJsonObject{{QStringLiteral("decision"), QStringLiteral("decline")}}));
        respond(identifier, QStringLiteral("approve"));
        QCOMPARE(center->removed, QStringList{identifier});
        QCOMPARE(center->find(QStringLiteral("notification-response-error"))->content.body,
                 QStringLiteral("Your notification response was not confirmed. This request is no longer waiting for "
                                "an answer. Nothing was sent."));
        QTRY_COMPARE(texts(client->chats().entries(), QStringLiteral("CODEX")),
                     QStringList{QStringLiteral("I did not run `ls`.")});
    }
};

QUILLMAR_TEST(NotificationAnswerEndToEndTest)
#include "NotificationAnswerEndToEndTest.moc"
