#include "AgentTurn.h"
#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "Kit/NavigationStack.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "Approvals/ApplicationApprovalControl.h"
#include "Approvals/ApplicationApprovalModel.h"
#include "Approvals/ApprovalsState.h"
#include "Approvals/ServerRequest.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionView.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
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

// The simulated agent's rule list on the bridge itself.
bool bridgeRuleOn(Remote &client)
{
    const auto reply = wait(client.request(QStringLiteral("/application-approvals")));
    for (const auto &rule : reply.value(u"applications").toArray()) {
        const auto object = rule.toObject();
        if (object.value(u"id") == QStringLiteral("jump-desktop"))
            return object.value(u"enabled").toBool();
    }
    return false;
}
} // namespace

// Answers and the application rule against the stand-in bridge and its simulated agent.
class ApprovalEndToEndTest : public QObject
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

    void theAgentFollowsTheAnswer_data()
    {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("commandRow");
        QTest::addColumn<QString>("answer");
        QTest::newRow("accept") << "accept" << "ls\n(simulated) ls\n" << "I ran `ls`.";
        QTest::newRow("decline") << "decline" << "ls\n" << "I did not run `ls`.";
    }

    void theAgentFollowsTheAnswer()
    {
        QFETCH(QString, decision);
        QFETCH(QString, commandRow);
        QFETCH(QString, answer);
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        auto client = standInClient(QStringLiteral("studio"), bridge);
        QTRY_VERIFY(client->connected());
        wait(client->chats().startThread());
        const auto thread = client->chats().selected()->id;
        wait(say(client.get(), thread, QStringLiteral("run ls")));
        QTRY_COMPARE(client->approvals().pending().size(), 1);
        const auto request = client->approvals().pending().first();
        QCOMPARE(request.method(), QStringLiteral("item/commandExecution/requestApproval"));
        QCOMPARE(request.thread(), thread);

        const auto result = answerResult(request, decision == u"accept" ? AnswerChoice::Accept : AnswerChoice::Decline);
        QVERIFY(result);
        wait(client->approvals().replyToRequest(request, *result));
        // Gone at once, before the event stream says so.
        QVERIFY(client->approvals().pending().isEmpty());
        QTRY_COMPARE(texts(client->chats().entries(), QStringLiteral("CODEX")), QStringList{answer});
        QTRY_VERIFY(!client->chats().runningChatIDs().contains(thread));
        // The command's output can reach the row after the answer's first words.
        QTRY_COMPARE(texts(client->chats().entries(), QStringLiteral("COMMAND")), QStringList{commandRow});
        QVERIFY(client->approvals().pending().isEmpty());
    }

    // Bridges, the machine, its rule: confirmed, the bridge holds it; turned off, it does not.
    void theRuleIsSetFromTheMainWindow()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        QuillmarApp::installComponents();
        AppComposition composition;
        QuillmarApp app(composition);
        app.body();
        auto &client = app.firstClient();
        client.setEndpoint(bridge.endpoint());
        client.setToken(bridge.token());
        auto *window = qobject_cast<ContentView *>(app.router().open(WindowID::Main));
        QVERIFY(window);
        QTRY_VERIFY(client.connected());
        QVERIFY(!bridgeRuleOn(client));

        auto *tabs = window->tabWidget();
        const int bridges = ContentView::indexOfTag(ContentModel::Bridges);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(bridges).center());
        QCOMPARE(tabs->currentIndex(), bridges);
        auto *settings = window->findChild<BridgeSettingsView *>();
        QVERIFY(settings);
        auto *machine = settings->machineRow(client.profileID());
        QVERIFY(machine);
        QTest::mouseClick(machine, Qt::LeftButton, {}, QPoint(8, 8));
        auto *connection = qobject_cast<ConnectionView *>(settings->navigation()->current());
        QVERIFY(connection);
        auto *control = connection->findChild<ApplicationApprovalControl *>();
        QVERIFY2(control, "the rule, not its placeholder");
        QTRY_VERIFY(control->isEnabled());

        QTest::mouseClick(control->turnOnButton(), Qt::LeftButton);
        QVERIFY(control->confirmation());
        QCoreApplication::processEvents();
        QVERIFY(!bridgeRuleOn(client));
        QTest::mouseClick(control->confirmation()->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(control->turnOffButton()->isVisible());
        QVERIFY(client.approvals().approvedApplications().contains(QStringLiteral("jump-desktop")));
        QVERIFY(bridgeRuleOn(client));

        QTest::mouseClick(control->turnOffButton(), Qt::LeftButton);
        // The bridge's event with the new rules can arrive before its reply to the save.
        QTRY_VERIFY(control->turnOnButton()->isVisible() && !control->model().working());
        QVERIFY(!bridgeRuleOn(client));
        QVERIFY(control->model().error().isEmpty());
    }
};

QUILLMAR_TEST(ApprovalEndToEndTest)
#include "ApprovalEndToEndTest.moc"
