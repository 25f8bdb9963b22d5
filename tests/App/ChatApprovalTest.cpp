#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatApprovalControl.h"
#include "Chats/ChatApprovalModel.h"
#include "Chats/ChatsState.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <functional>

namespace {
const QString chatID = QStringLiteral("thread-1");

std::unique_ptr<Remote> connectedClient(const FakeBridge &bridge)
{
    auto remote = std::make_unique<Remote>(QStringLiteral("p"));
    remote->setEndpoint(bridge.endpoint());
    remote->setToken(QStringLiteral("secret"));
    // Shown as connected without a handshake: only "/chat-approvals" is asked here.
    remote->connectionStateChanged(BridgeConnectionDriver::State::connected());
    return remote;
}

QJsonObject approvalsReply(const QStringList &threads)
{
    return {{QStringLiteral("threads"), QJsonArray::fromStringList(threads)},
            {QStringLiteral("pending"), QJsonArray{QJsonObject{{QStringLiteral("id"), 7},
                                                               {QStringLiteral("method"),
                                                                QStringLiteral("item/commandExecution/requestApproval")}}}}};
}

// What the user does with the switch.
using Action = std::function<void(ChatApprovalModel &)>;
} // namespace

// The switch that makes a chat's commands and file changes approved without asking.
class ChatApprovalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theSwitchFollowsTheBridge_data()
    {
        QTest::addColumn<QStringList>("approvedBefore");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("replyThreads");
        QTest::addColumn<QString>("sent"); // the "enabled" sent, or "" for no request
        QTest::addColumn<bool>("approvedAfter");

        QTest::newRow("turning off needs no confirmation")
            << QStringList{chatID} << Action([](ChatApprovalModel &model) { model.turnOff(); }) << QStringList{}
            << "false" << false;
        QTest::newRow("asking then cancelling sends nothing")
            << QStringList{} << Action([](ChatApprovalModel &model) {
                   model.askToApprove();
                   QVERIFY(model.confirming());
                   model.cancelConfirmation();
               })
            << QStringList{} << "" << false;
        QTest::newRow("confirmed, the chat is approved")
            << QStringList{} << Action([](ChatApprovalModel &model) {
                   model.askToApprove();
                   model.confirmApproval();
                   QVERIFY(!model.confirming());
               })
            << QStringList{chatID} << "true" << true;
        QTest::newRow("the label follows the reply, not the button")
            << QStringList{} << Action([](ChatApprovalModel &model) { model.setApproval(true); }) << QStringList{}
            << "true" << false;
    }

    void theSwitchFollowsTheBridge()
    {
        QFETCH(QStringList, approvedBefore);
        QFETCH(Action, action);
        QFETCH(QStringList, replyThreads);
        QFETCH(QString, sent);
        QFETCH(bool, approvedAfter);

        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/chat-approvals"), FakeBridge::Reply::json(approvalsReply(replyThreads)));
        auto remote = connectedClient(bridge);
        remote->approvals().setApprovedChats(QSet<QString>(approvedBefore.cbegin(), approvedBefore.cend()));
        ChatApprovalModel model(*remote, chatID);
        QVERIFY(model.enabled());

        action(model);
        if (sent.isEmpty()) {
            QCoreApplication::processEvents();
            QCOMPARE(bridge.count(QStringLiteral("/chat-approvals")), 0);
            QVERIFY(!model.updating());
        } else {
            // One request at a time: the switch is off while it runs.
            QVERIFY(model.updating());
            QVERIFY(!model.enabled());
            model.setApproval(!approvedAfter);
            QTRY_VERIFY(!model.updating());
            QCOMPARE(bridge.count(QStringLiteral("/chat-approvals")), 1);
            const auto body = bridge.requests(QStringLiteral("/chat-approvals")).first().json();
            QCOMPARE(body.value(QStringLiteral("threadId")).toString(), chatID);
            QCOMPARE(body.value(QStringLiteral("enabled")).toBool(), sent == QLatin1String("true"));
            QCOMPARE(remote->approvals().pending().size(), 1);
        }
        QCOMPARE(model.approved(), approvedAfter);
        QVERIFY(model.error().isEmpty());
    }

    void aFailureSaysSoAndChangesNothing()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/chat-approvals"),
                     FakeBridge::Reply::error(503, QStringLiteral("The bridge is busy.")));
        auto remote = connectedClient(bridge);
        remote->approvals().setApprovedChats({chatID});
        ChatApprovalModel model(*remote, chatID);
        model.turnOff();
        QTRY_VERIFY(!model.updating());
        QVERIFY2(model.error().startsWith(QStringLiteral("Could not change chat approvals. ")), qPrintable(model.error()));
        QVERIFY(model.error().size() > QStringLiteral("Could not change chat approvals. ").size());
        QVERIFY(model.approved());
        QVERIFY(model.enabled());

        // The next change clears the line at once.
        bridge.route("POST", QStringLiteral("/chat-approvals"), FakeBridge::Reply::json(approvalsReply({})));
        model.turnOff();
        QVERIFY(model.error().isEmpty());
        QTRY_VERIFY(!model.approved());
    }

    void withoutAConnectionOrAChatNothingStarts_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("thread");
        QTest::newRow("disconnected") << false << chatID;
        QTest::newRow("no chat") << true << QString();
    }

    void withoutAConnectionOrAChatNothingStarts()
    {
        QFETCH(bool, connected);
        QFETCH(QString, thread);
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/chat-approvals"), FakeBridge::Reply::json(approvalsReply({})));
        auto remote = connectedClient(bridge);
        if (!connected)
            remote->connectionStateChanged(BridgeConnectionDriver::State::disconnected());
        ChatApprovalControl control(*remote, thread);
        QVERIFY(!control.model().enabled());
        QVERIFY(!control.isEnabled());
        // The button is there, greyed out.
        QVERIFY(!control.findChild<QPushButton *>(QStringLiteral("approveButton"))->isHidden());
        control.model().askToApprove();
        control.model().setApproval(true);
        QCoreApplication::processEvents();
        QVERIFY(!control.model().confirming());
        QCOMPARE(bridge.count(QStringLiteral("/chat-approvals")), 0);
    }

    // The control on a client of the stand-in bridge: on after the question, off at once.
    void togglesOnTheBridge()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        auto remote = standInClient(QStringLiteral("approvals"), bridge);
        QTRY_VERIFY(remote->connected());
        wait(remote->chats().startThread());
        QVERIFY(remote->chats().selected());
        const auto thread = remote->chats().selected()->id;

        ChatApprovalControl control(*remote, thread);
        control.show();
        auto *approve = control.findChild<QPushButton *>(QStringLiteral("approveButton"));
        auto *turnOff = control.findChild<QPushButton *>(QStringLiteral("turnOffButton"));
        auto *mark = control.findChild<QWidget *>(QStringLiteral("approvedMark"));
        QTRY_VERIFY(control.isEnabled());
        QVERIFY(approve->isVisible());
        QVERIFY(!mark->isVisible());

        QTest::mouseClick(approve, Qt::LeftButton);
        QTRY_VERIFY(control.confirmation() && control.confirmation()->isVisible());
        QCOMPARE(control.confirmation()->text(), QStringLiteral("Always approve for this chat?"));
        QTest::mouseClick(control.confirmation()->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(mark->isVisible());
        QVERIFY(turnOff->isVisible());
        QVERIFY(!approve->isVisible());
        QVERIFY(remote->approvals().approvedChats().contains(thread));

        QTest::mouseClick(turnOff, Qt::LeftButton);
        QTRY_VERIFY(approve->isVisible());
        QTRY_VERIFY(control.isEnabled());
        QVERIFY(!remote->approvals().approvedChats().contains(thread));
        QVERIFY(!control.confirmation());
    }
};

QUILLMAR_TEST(ChatApprovalTest)
#include "ChatApprovalTest.moc"
