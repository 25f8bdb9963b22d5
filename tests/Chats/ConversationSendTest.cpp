#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Core/Async.h"
#include "Notifications/NotificationRequests.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString first = QStringLiteral("019a0000-0000-7000-8000-000000000001");
const QString second = QStringLiteral("019a0000-0000-7000-8000-000000000002");

Chat chat(const QString &id)
{
    return Chat{id, QStringLiteral("Chat"), QString(), QStringLiteral("idle"), 0, std::nullopt};
}

ChatAttachment photo(char digit)
{
    return ChatAttachment{QString(64, QLatin1Char(digit)), std::nullopt};
}

ChatAttachment file(char digit, const QString &name)
{
    return ChatAttachment{QString(64, QLatin1Char(digit)), name};
}

// One message handed to the bridge, held until the test lets it end.
struct Delivery
{
    bool steer = false;
    QString text;
    QString chat;
    QString turn;
    QList<ChatAttachment> attachments;
};

// A connected client with one chat selected and a screen model whose deliveries the test holds and ends.
struct Rig
{
    Remote remote{QStringLiteral("send-rig")};
    ConversationModel model{remote, QString()};
    QList<Delivery> deliveries;
    AsyncEvent release;
    QString failure;

    Rig()
    {
        remote.connectionStateChanged(BridgeConnectionDriver::State::connected());
        remote.chats().selectChat(chat(first));
        model.setDeliver([this](bool steer, QString text, Chat to, QString turn,
                                QList<ChatAttachment> attachments) -> QCoro::Task<void> {
            deliveries.append({steer, text, to.id, turn, attachments});
            const auto done = release;
            co_await done;
            if (!failure.isEmpty())
                throw QuillmarError(QStringLiteral("Quillmar"), 1, failure);
        });
    }

    void setAttachments(const QString &thread, const QList<ChatAttachment> &attachments)
    {
        auto drafts = remote.chats().photoDrafts();
        drafts.insert(thread, attachments);
        remote.chats().setPhotoDrafts(drafts);
    }

    // Lets the held delivery end and waits until the screen is ready again.
    void finish()
    {
        release.fire();
        QTRY_VERIFY(!model.sending());
    }
};
} // namespace

// The conversation screen's send path: its checks, steering or queuing, and what it leaves of the draft.
class ConversationSendTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void checksBeforeSending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withPhoto");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sends");

        QTest::newRow("a typed message") << u"hello"_s << false << QString() << true;
        QTest::newRow("an empty draft") << QString() << false << QString() << false;
        QTest::newRow("spaces and line breaks") << u"  \n\t \n"_s << false << QString() << false;
        QTest::newRow("spaces and a photo go, spaces kept") << u"  "_s << true << QString() << true;
        QTest::newRow("offline") << u"hello"_s << false << u"offline"_s << false;
        QTest::newRow("handed to the desktop, state unknown") << u"hello"_s << false << u"released"_s << false;
        QTest::newRow("a hand-off running") << u"hello"_s << false << u"handing off"_s << false;
        QTest::newRow("an attachment still importing") << u"hello"_s << true << u"importing"_s << false;
        QTest::newRow("no chat selected") << u"hello"_s << false << u"no chat"_s << false;
    }

    void checksBeforeSending()
    {
        QFETCH(QString, text);
        QFETCH(bool, withPhoto);
        QFETCH(QString, state);
        QFETCH(bool, sends);
        Rig rig;
        rig.remote.chats().setComposerDraft(first, text);
        if (withPhoto)
            rig.setAttachments(first, {photo('a')});
        if (state == u"offline")
            rig.remote.connectionStateChanged(BridgeConnectionDriver::State::disconnected());
        else if (state == u"released")
            rig.remote.chats().setReleasedChats({{first, u""_s}});
        else if (state == u"handing off")
            rig.model.setHandingOff(true);
        else if (state == u"importing")
            rig.remote.chats().beginAttachmentImport(first);
        else if (state == u"no chat")
            rig.remote.chats().setSelected(std::nullopt);

        QCOMPARE(rig.model.canSend(), sends);
        rig.model.send();
        QCOMPARE(rig.model.sending(), sends);
        QCoreApplication::processEvents();
        QCOMPARE(rig.deliveries.size(), sends ? 1 : 0);
        if (sends) {
            // The text goes exactly as typed.
            QCOMPARE(rig.deliveries.first().text, text);
            rig.finish();
        } else {
            QCOMPARE(rig.remote.chats().composerDrafts().value(first), text);
        }
    }

    void steersTheRunningTurnOrQueues_data()
    {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<bool>("steers");

        QTest::newRow("no running turn") << QString() << ConversationModel::steer << false;
        QTest::newRow("running, add to current work") << u"turn-7"_s << ConversationModel::steer << true;
        QTest::newRow("running, queue a follow-up") << u"turn-7"_s << ConversationModel::queue << false;
        QTest::newRow("no running turn, queue") << QString() << ConversationModel::queue << false;
    }

    void steersTheRunningTurnOrQueues()
    {
        QFETCH(QString, turn);
        QFETCH(QString, delivery);
        QFETCH(bool, steers);
        Rig rig;
        if (!turn.isEmpty())
            rig.remote.chats().setActiveTurn(first, turn);
        QCOMPARE(rig.model.isTurnActive(), !turn.isEmpty());
        rig.model.setDelivery(delivery);
        rig.remote.chats().setComposerDraft(first, u"more"_s);
        rig.model.send();
        QTRY_COMPARE(rig.deliveries.size(), 1);
        QCOMPARE(rig.deliveries.first().steer, steers);
        QCOMPARE(rig.deliveries.first().chat, first);
        // The turn read at the press, even when it ends meanwhile.
        rig.remote.chats().setActiveTurn(first, std::nullopt);
        QCOMPARE(rig.deliveries.first().turn, turn);
        rig.finish();
    }

    void theDraftSettlesWhenTheDeliveryEnds_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("typedMeanwhile");
        QTest::addColumn<bool>("otherChatMeanwhile");
        QTest::addColumn<QString>("draftAfter");
        QTest::addColumn<QString>("errorAfter");

        QTest::newRow("delivered") << false << false << false << QString() << QString();
        QTest::newRow("delivered, typed on meanwhile") << false << true << false << u"hello again"_s << QString();
        QTest::newRow("delivered, other chat open") << false << false << true << QString() << QString();
        QTest::newRow("failed") << true << false << false << u"hello"_s << u"The bridge refused it."_s;
        QTest::newRow("failed, other chat open: no error anywhere") << true << false << true << u"hello"_s << QString();
    }

    void theDraftSettlesWhenTheDeliveryEnds()
    {
        QFETCH(bool, fails);
        QFETCH(bool, typedMeanwhile);
        QFETCH(bool, otherChatMeanwhile);
        QFETCH(QString, draftAfter);
        QFETCH(QString, errorAfter);
        Rig rig;
        rig.failure = fails ? u"The bridge refused it."_s : QString();
        rig.remote.chats().setComposerDraft(first, u"hello"_s);
        const auto sent = photo('a');
        const auto sameIDOtherName = file('a', u"a.txt"_s);
        rig.setAttachments(first, {sent});
        rig.model.send();
        QTRY_COMPARE(rig.deliveries.size(), 1);

        // Meanwhile: another attachment, perhaps more text, perhaps another chat.
        rig.setAttachments(first, {sent, sameIDOtherName});
        if (typedMeanwhile)
            rig.remote.chats().setComposerDraft(first, u"hello again"_s);
        if (otherChatMeanwhile)
            rig.remote.chats().selectChat(chat(second));
        // A second send while the first is on its way is ignored, whichever chat is shown.
        rig.remote.chats().setComposerDraft(second, u"other"_s);
        rig.model.send();
        rig.finish();
        QCOMPARE(rig.deliveries.size(), 1);

        QCOMPARE(rig.remote.chats().composerDrafts().value(first), draftAfter);
        QCOMPARE(rig.remote.error(), errorAfter);
        const QList<ChatAttachment> attachmentsAfter =
            fails ? QList<ChatAttachment>{sent, sameIDOtherName} : QList<ChatAttachment>{sameIDOtherName};
        QCOMPARE(rig.remote.chats().photoDrafts().value(first), attachmentsAfter);
    }

    void whatTheScreenShowsFollowsTheClient()
    {
        Rig rig;
        auto &model = rig.model;
        QCOMPARE(model.placeholder(), u"Send a message…"_s);
        rig.remote.chats().setActiveTurn(first, u"turn-1"_s);
        QCOMPARE(model.placeholder(), u"Add information to the current work…"_s);
        QVERIFY(model.showsActivityPane());
        model.setDelivery(ConversationModel::queue);
        QCOMPARE(model.placeholder(), u"Queue a follow-up…"_s);
        rig.remote.chats().setActiveTurn(first, std::nullopt);
        QVERIFY(!model.showsActivityPane());
        QCOMPARE(model.delivery(), ConversationModel::queue);

        rig.remote.chats().setReleasedChats({{first, u""_s}});
        QVERIFY(model.isReleased());
        QCOMPARE(model.handoffLabel(), u"Managed by Quillmar"_s);
        QVERIFY(model.releaseNotice().startsWith(u"Release requested."_s));
        QVERIFY(!model.composerEnabled());
        rig.remote.chats().setReleasedChats({{first, u"uncertain"_s}});
        QCOMPARE(model.handoffLabel(), u"Handoff unconfirmed"_s);

        rig.remote.setMachineName(u"Studio"_s);
        QCOMPARE(model.offlineText(),
                 u"Studio is offline. Showing cached messages; sending resumes when this computer reconnects."_s);
    }

    void theWorkspaceButtonNeedsBuild36_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("35") << u"35"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not a number") << u"36a"_s << false;
        QTest::newRow("36") << u"36"_s << true;
        QTest::newRow("120") << u"120"_s << true;
    }

    void theWorkspaceButtonNeedsBuild36()
    {
        QFETCH(QString, build);
        QFETCH(bool, enabled);
        Rig rig;
        rig.remote.setBridgeBuild(build);
        QCOMPARE(rig.model.workspaceEnabled(), enabled);
    }

    void requestCardsAreTheSelectedChatsAndSendToTheReviewWindow()
    {
        Rig rig;
        const auto request = [](const QString &method, const QJsonValue &params) {
            return ServerRequest(QJsonObject{{u"id"_s, 1}, {u"method"_s, method}, {u"params"_s, params}});
        };
        const auto ask = request(u"mcpServer/elicitation/request"_s, QJsonObject{{u"threadId"_s, first}});
        const auto run = request(u"item/commandExecution/requestApproval"_s,
                                 QJsonObject{{u"threadId"_s, first}, {u"command"_s, u"ls"_s}});
        rig.remote.approvals().setPending({
            request(u"item/commandExecution/requestApproval"_s, QJsonObject{{u"threadId"_s, second}}),
            ask,
            request(u"item/fileChange/requestApproval"_s, QJsonObject{{u"threadId"_s, 7}}),
            request(u"item/fileChange/requestApproval"_s, u"not an object"_s),
            run,
        });
        QCOMPARE(rig.model.chatRequests(), (QList<ServerRequest>{ask, run}));
        QVERIFY(ConversationModel::isQuestion(ask));
        QVERIFY(!ConversationModel::isQuestion(run));

        NotificationRequests requests;
        rig.model.setReviewRequests(&requests);
        rig.model.requestReview();
        QVERIFY(requests.reviewRequested());

        rig.remote.chats().setSelected(std::nullopt);
        QVERIFY(rig.model.chatRequests().isEmpty());
    }
};

QUILLMAR_TEST(ConversationSendTest)
#include "ConversationSendTest.moc"
