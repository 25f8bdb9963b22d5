#include "AgentTurn.h"
#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "Approvals/ApprovalReviewModel.h"
#include "Approvals/ApprovalReviewView.h"
#include "Approvals/ApprovalsState.h"
#include "Approvals/MCPElicitationModel.h"
#include "Approvals/MCPElicitationView.h"
#include "Approvals/RequestCardModel.h"
#include "Approvals/RequestView.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsTabModel.h"
#include "Chats/ChatsView.h"
#include "Fleet/BridgeFleet.h"
#include "RealAgent.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {
constexpr int generous = 90000;

// The agent's finished messages per chat, as the client's event stream brings them.
struct AgentTexts
{
    explicit AgentTexts(Remote &client)
    {
        client.onEvent(QStringLiteral("item/completed"), EventStage::React, [this](const BridgeEvent &event) {
            const auto item = event.params.value(u"item").toObject();
            if (item.value(u"type") == QStringLiteral("agentMessage"))
                texts[event.thread].append(item.value(u"text").toString());
        });
    }
    QHash<QString, QStringList> texts;
};

// The application with its main window, its first client on the stand-in bridge.
struct Launch
{
    explicit Launch(const StandInBridge &bridge) : app(composition)
    {
        QuillmarApp::installComponents();
        app.body();
        client().setEndpoint(bridge.endpoint());
        client().setToken(bridge.token());
        window = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
    }

    Remote &client() { return app.firstClient(); }

    // A new chat of the bridge, selected; its id.
    QString newChat()
    {
        const auto before = client().chats().selected();
        wait(client().chats().startThread());
        return client().chats().selected()->id;
    }

    // The requests window's page, opened as the shell opens it.
    ApprovalReviewView *review()
    {
        auto *opened = app.router().open(WindowID::Requests);
        requests = opened;
        return opened ? opened->findChild<ApprovalReviewView *>() : nullptr;
    }

    AppComposition composition;
    QuillmarApp app;
    ContentView *window = nullptr;
    QPointer<QWidget> requests;
};

// The card of the request with this method, once it shows.
RequestView *cardFor(ApprovalReviewView *view, const QString &method)
{
    for (auto *card : view->cards()) {
        if (card && card->model().request().method() == method)
            return card;
    }
    return nullptr;
}

void click(QWidget *widget)
{
    QVERIFY(widget);
    // A control added to a shown page is laid out a loop turn later; a press lands where the user sees it.
    QTRY_VERIFY(widget->isVisible() && widget->window()->layout() && !widget->window()->layout()->isEmpty());
    QCoreApplication::processEvents();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}
} // namespace

// The requests window against the stand-in bridge and its simulated agent, driven as a user would.
class ReviewWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void cleanup() { ScreenRegistry::current() = ScreenRegistry(); }

    void aChosenOptionAnswersTheQuestionAndTheWindowCloses()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Launch launch(bridge);
        QTRY_VERIFY(launch.client().connected());
        AgentTexts said(launch.client());
        const auto thread = launch.newChat();
        wait(say(&launch.client(), thread, QStringLiteral("ask me")));

        auto *view = launch.review();
        QVERIFY(view);
        QTRY_VERIFY(cardFor(view, QStringLiteral("item/tool/requestUserInput")));
        QCOMPARE(launch.requests->windowTitle(), QStringLiteral("Answer Codex"));
        auto *card = cardFor(view, QStringLiteral("item/tool/requestUserInput"));
        QVERIFY(!card->button(QStringLiteral("Send answers"))->isEnabled());
        click(card->button(QStringLiteral("Amber")));
        QCOMPARE(card->answerField(0)->text(), QStringLiteral("Amber"));
        click(card->button(QStringLiteral("Send answers")));

        QTRY_COMPARE_WITH_TIMEOUT(said.texts.value(thread), QStringList{QStringLiteral("You chose Amber.")}, generous);
        // The only request answered, the window closed itself.
        QTRY_VERIFY(!launch.requests || !launch.requests->isVisible());
    }

    void twoQuickClicksSendOneAnswer()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Launch launch(bridge);
        QTRY_VERIFY(launch.client().connected());
        AgentTexts said(launch.client());
        const auto thread = launch.newChat();
        wait(say(&launch.client(), thread, QStringLiteral("run ls")));

        auto *view = launch.review();
        QTRY_VERIFY(cardFor(view, QStringLiteral("item/commandExecution/requestApproval")));
        QPointer<RequestView> card = cardFor(view, QStringLiteral("item/commandExecution/requestApproval"));
        QCOMPARE(launch.requests->windowTitle(), QStringLiteral("Permission needed"));
        QVERIFY2(card->detailsOpen(), "the command is seen before it is approved");
        auto *approve = card->button(QStringLiteral("Approve once"));
        QSignalSpy sending(&card->model(), &RequestCardModel::respondingChanged);
        click(approve);
        QVERIFY(card->model().responding());
        QVERIFY(!approve->isEnabled());
        QTest::mouseClick(approve, Qt::LeftButton, {}, approve->rect().center());

        QTRY_COMPARE_WITH_TIMEOUT(said.texts.value(thread), QStringList{QStringLiteral("I ran `ls`.")}, generous);
        // One answer went out: one round of sending, and no refusal of a second answer.
        QCOMPARE(sending.count(), 2);
        QVERIFY(!card || card->model().replyError().isEmpty());
        QVERIFY(launch.client().approvals().pending().isEmpty());
    }

    void aToolFormIsFilledAndItsTokenNeverRepeated()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Launch launch(bridge);
        QTRY_VERIFY(launch.client().connected());
        AgentTexts said(launch.client());
        const auto thread = launch.newChat();
        wait(say(&launch.client(), thread, QStringLiteral("form")));

        auto *view = launch.review();
        QTRY_VERIFY(cardFor(view, QStringLiteral("mcpServer/elicitation/request")));
        auto *form = cardFor(view, QStringLiteral("mcpServer/elicitation/request"))->findChild<MCPElicitationView *>();
        QVERIFY(form);
        QCOMPARE(form->model().display(), MCPElicitationModel::Display::Form);

        auto *name = qobject_cast<QLineEdit *>(form->control(QStringLiteral("name")));
        QTest::keyClicks(name, QStringLiteral("Nightly"));
        auto *token = qobject_cast<QLineEdit *>(form->control(QStringLiteral("apiToken")));
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QTest::keyClicks(token, QStringLiteral("s3cret-value"));
        auto *copies = qobject_cast<QLineEdit *>(form->control(QStringLiteral("copies")));
        QCOMPARE(copies->text(), QStringLiteral("1"));
        copies->selectAll();
        QTest::keyClicks(copies, QStringLiteral("3"));

        // Sent before the choices are made: the first incomplete field in key order is named.
        click(form->button(QStringLiteral("Send response")));
        QCOMPARE(form->model().error(), QStringLiteral("Complete \u201cChannel\u201d before continuing."));
        auto *channel = qobject_cast<QComboBox *>(form->control(QStringLiteral("channel")));
        channel->setFocus();
        QTest::keyClick(channel, Qt::Key_Down);
        QTest::keyClick(channel, Qt::Key_Down);
        QCOMPARE(channel->currentText(), QStringLiteral("Beta"));
        auto *notify = qobject_cast<QComboBox *>(form->control(QStringLiteral("notify")));
        notify->setFocus();
        QTest::keyClick(notify, Qt::Key_Down);
        QCOMPARE(notify->currentText(), QStringLiteral("Yes"));
        click(form->button(QStringLiteral("Send response")));

        const QStringList expected{
            QStringLiteral(R"(The form sent channel="beta", copies=3, name="Nightly", notify=true and a token.)")};
        QTRY_COMPARE_WITH_TIMEOUT(said.texts.value(thread), expected, generous);
        for (const auto &entry : launch.client().chats().entries())
            QVERIFY2(!entry.text.contains(QStringLiteral("s3cret")), qPrintable(entry.text));
    }

    void aNavigationRequestOpensTheChat()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Launch launch(bridge);
        QTRY_VERIFY(launch.client().connected());
        AgentTexts said(launch.client());
        const auto target = launch.newChat();
        const auto asking = launch.newChat();
        const int bridges = ContentView::indexOfTag(ContentModel::Bridges);
        launch.window->tabWidget()->setCurrentIndex(bridges);
        wait(say(&launch.client(), asking, QStringLiteral("open chat ") + target));

        auto *view = launch.review();
        QTRY_VERIFY(cardFor(view, QStringLiteral("item/tool/call")));
        click(cardFor(view, QStringLiteral("item/tool/call"))
                  ->button(QStringLiteral("Open requested chat \u2014 no message sent")));

        QTRY_COMPARE_WITH_TIMEOUT(said.texts.value(asking), QStringList{QStringLiteral("The app answered: opened.")},
                                  generous);
        QCOMPARE(launch.window->tabWidget()->currentIndex(), ContentView::indexOfTag(ContentModel::Chats));
        auto *chats = launch.window->findChild<ChatsView *>();
        QVERIFY(chats);
        QTRY_VERIFY(chats->model().shownChat() && chats->model().shownChat()->chat.id == target);
        QCOMPARE(launch.client().chats().selected()->id, target);
    }

    void aFailedAnswerKeepsWhatWasTyped()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Launch launch(bridge);
        QTRY_VERIFY(launch.client().connected());
        const auto thread = launch.newChat();
        wait(say(&launch.client(), thread, QStringLiteral("ask me")));
        auto *view = launch.review();
        QTRY_VERIFY(cardFor(view, QStringLiteral("item/tool/requestUserInput")));
        QPointer<RequestView> card = cardFor(view, QStringLiteral("item/tool/requestUserInput"));
        QTest::keyClicks(card->answerField(0), QStringLiteral("Teal, please"));

        bridge.stop();
        click(card->button(QStringLiteral("Send answers")));
        QTRY_VERIFY(!card->model().responding());
        QVERIFY2(card->model().replyError().startsWith(QStringLiteral("Your response was not sent. ")),
                 qPrintable(card->model().replyError()));
        QVERIFY(card->errorLine()->isVisible());
        QCOMPARE(card->answerField(0)->text(), QStringLiteral("Teal, please"));
        QVERIFY(card->button(QStringLiteral("Send answers"))->isEnabled());

        // The bridge comes back with its agent started afresh: the question is gone, and with it the window.
        QVERIFY2(bridge.restart(), qPrintable(bridge.output()));
        QTRY_VERIFY_WITH_TIMEOUT(!launch.requests || !launch.requests->isVisible(), generous);
    }

    void aRealAgentCommandIsApprovedFromTheWindow()
    {
        StandInBridge bridge;
        if (!RealAgent::startBridge(bridge))
            return;
        Launch launch(bridge);
        QTRY_VERIFY_WITH_TIMEOUT(launch.client().connected(), generous);
        QList<QJsonObject> commands;
        launch.client().onEvent(QStringLiteral("item/completed"), EventStage::React,
                                [&commands](const BridgeEvent &event) {
                                    const auto item = event.params.value(u"item").toObject();
                                    if (item.value(u"type") == QStringLiteral("commandExecution"))
                                        commands.append(item);
                                });
        const auto thread = launch.newChat();
        wait(launch.client().chats().startTurn(thread, QStringLiteral("run echo quillmar-window")));

        auto *view = launch.review();
        QTRY_VERIFY_WITH_TIMEOUT(cardFor(view, QStringLiteral("item/commandExecution/requestApproval")), generous);
        click(cardFor(view, QStringLiteral("item/commandExecution/requestApproval"))
                  ->button(QStringLiteral("Approve once")));
        QTRY_COMPARE_WITH_TIMEOUT(commands.size(), 1, generous);
        QCOMPARE(commands.first().value(u"status").toString(), QStringLiteral("completed"));
        QCOMPARE(commands.first().value(u"exitCode").toInt(-1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!launch.client().chats().runningChatIDs().contains(thread), generous);
    }
};

QUILLMAR_TEST(ReviewWindowTest)
#include "ReviewWindowTest.moc"
