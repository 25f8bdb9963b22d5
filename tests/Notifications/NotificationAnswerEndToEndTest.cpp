#include "Approvals/ApprovalsState.h"
#include "Chats/ChatsState.h"
#include "NoticeAnswers.h"
#include "Notifications/ReplyDrafts.h"
#include "Platform/UserDefaults.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>

// Answers given from a notice reach the stand-in bridge by the stored profile alone.
class NotificationAnswerEndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInBridge> bridge;
    std::unique_ptr<Remote> client;
    std::unique_ptr<NoticeAnswers> notices;
    QString thread;

    QString waitingNotice(const QString &words) { return notices->waitingNotice(*client, thread, words); }

    void respond(const QString &identifier, const QString &action, std::optional<QString> text = std::nullopt)
    {
        notices->respond(identifier, action, std::move(text));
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
            StoredProfiles::encode(
                {BridgeProfile{QStringLiteral("studio"), QStringLiteral("Studio"), bridge->endpoint(), 0}}));
        wait(client->chats().startThread());
        thread = client->chats().selected()->id;

        notices = std::make_unique<NoticeAnswers>();
    }

    void cleanup()
    {
        notices.reset();
        client.reset();
        bridge.reset();
    }

    void approveRunsTheCommand()
    {
        const auto identifier = waitingNotice(QStringLiteral("run ls"));
        QVERIFY(notices->center.find(identifier));
        respond(identifier, QStringLiteral("approve"));
        QCOMPARE(notices->center.removed, QStringList{identifier});
        QVERIFY(!notices->center.find(QStringLiteral("notification-response-error")));
        QVERIFY(bridgePending().isEmpty());
        QTRY_COMPARE(entryTexts(client->chats().entries(), QStringLiteral("CODEX")),
                     QStringList{QStringLiteral("I ran `ls`.")});
    }

    void aTypedReplyAnswersTheQuestion()
    {
        const auto identifier = waitingNotice(QStringLiteral("ask me"));
        const auto request = client->approvals().pending().first();
        QCOMPARE(ApprovalNotifications::requestActions(request).at(1).identifier, QStringLiteral("reply"));
        respond(identifier, QStringLiteral("reply"), QStringLiteral(" Teal "));
        QCOMPARE(notices->center.removed, QStringList{identifier});
        QTRY_VERIFY(entryTexts(client->chats().entries(), QStringLiteral("CODEX"))
                        .contains(QStringLiteral("You chose  Teal .")));
        // Answered: the draft went with it.
        QVERIFY(!notificationReplyDraft(client->profileID(), request));
    }

    // Answered in the application first: nothing is sent, the notice goes and the failure says so.
    void aRequestAnsweredElsewhere()
    {
        const auto identifier = waitingNotice(QStringLiteral("run ls"));
        const auto request = client->approvals().pending().first();
        wait(client->approvals().replyToRequest(request,
                                                QJsonObject{{QStringLiteral("decision"), QStringLiteral("decline")}}));
        respond(identifier, QStringLiteral("approve"));
        QCOMPARE(notices->center.removed, QStringList{identifier});
        QCOMPARE(notices->center.find(QStringLiteral("notification-response-error"))->content.body,
                 QStringLiteral("Your notification response was not confirmed. This request is no longer waiting for "
                                "an answer. Nothing was sent."));
        QTRY_COMPARE(entryTexts(client->chats().entries(), QStringLiteral("CODEX")),
                     QStringList{QStringLiteral("I did not run `ls`.")});
    }
};

QUILLMAR_TEST(NotificationAnswerEndToEndTest)
#include "NotificationAnswerEndToEndTest.moc"
