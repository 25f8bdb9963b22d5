#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "Kit/Toggle.h"
#include "App/WindowRouter.h"
#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsTabModel.h"
#include "Chats/ChatsView.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/MessageComposer.h"
#include "Chats/TimelinePane.h"
#include "Fleet/BridgeFleet.h"
#include "MainWindowLaunch.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QListView>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {
// Clicks the listed row of a chat; false when it is not listed.
bool clickRow(ChatsView &view, const QString &hostedID)
{
    const int row = view.model().list().rowOf(hostedID);
    if (row < 0)
        return false;
    const auto index = view.model().list().index(row, 0);
    view.list()->scrollTo(index);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(index).center());
    return true;
}

QString shownChat(const ChatsView &view)
{
    auto *conversation = qobject_cast<ConversationView *>(view.conversation());
    return conversation ? conversation->objectName() : QString();
}

// A new chat on the client's bridge; the client selects it, as a new chat is.
QString startChat(Remote &client)
{
    wait(client.chats().startThread());
    return client.chats().selected()->id;
}
} // namespace

// The Chats tab of the real main window against the stand-in bridge.
class ChatsTabEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
        QuillmarApp::installComponents();
    }

    void cleanup() { ScreenRegistry::current() = ScreenRegistry(); }

    void opensTheClickedChatOnItsOwnMachine()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        QVERIFY(launch.chats);
        auto &view = *launch.chats;
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        QVERIFY(view.isVisible());
        QVERIFY(!view.conversation());

        const auto first = startChat(client);
        const auto second = startChat(client);
        QCOMPARE(client.chats().selected()->id, second);
        QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        const auto firstID = client.profileID() + QLatin1Char(':') + first;
        QTRY_VERIFY(view.model().list().rowOf(firstID) >= 0);

        QVERIFY(clickRow(view, firstID));
        QCOMPARE(shownChat(view), firstID);
        QCOMPARE(client.chats().selected()->id, first);
        QCOMPARE(view.model().selectedChat(), std::optional<QString>(firstID));
        QCOMPARE(view.list()->currentIndex().data(ChatListModel::HostedIDRole).toString(), firstID);

        // A second machine that lists the same thread id, from its cached list while it is offline.
        auto &fleet = launch.app.fleet();
        fleet.addProfile();
        const auto other = fleet.profiles().last().id;
        auto *otherClient = fleet.session(other);
        otherClient->chats().setChats({*client.chats().selected()});
        const auto otherID = other + QLatin1Char(':') + first;
        QTRY_VERIFY(view.model().list().rowOf(otherID) >= 0);
        QVERIFY(view.model().list().rowOf(firstID) >= 0);
        QVERIFY(clickRow(view, otherID));
        QCOMPARE(shownChat(view), otherID);
        QCOMPARE(otherClient->chats().selected()->id, first);
        // The first machine keeps its own selection.
        QCOMPARE(client.chats().selected()->id, first);

        // Another screen asks for a chat: the tab opens it and clears the request.
        const auto secondID = client.profileID() + QLatin1Char(':') + second;
        fleet.setRequestedChat(secondID);
        QVERIFY(!fleet.requestedChat());
        QCOMPARE(shownChat(view), secondID);
        QCOMPARE(client.chats().selected()->id, second);
    }

    // The road of one typed message in the main window: the answer streams into the chat opened from
    // the list, and a request card sends the user to the review window.
    void aMessageTypedInTheOpenChatIsAnswered()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &view = *launch.chats;
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        const auto chat = client.profileID() + QLatin1Char(':') + startChat(client);
        QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        QTRY_VERIFY(clickRow(view, chat));
        auto *conversation = qobject_cast<ConversationView *>(view.conversation());
        QVERIFY(conversation);

        const auto send = [conversation](const QString &text) {
            conversation->composer()->setFocus();
            QTest::keyClicks(conversation->composer(), text);
            QTest::keyClick(conversation->composer(), Qt::Key_Return);
        };
        const auto lastText = [&client] {
            const auto &entries = client.chats().entries();
            return entries.isEmpty() ? QString() : entries.constLast().role + QLatin1Char(' ') + entries.constLast().text;
        };
        const auto state = [&] {
            QStringList rows;
            for (const auto &entry : client.chats().entries())
                rows.append(entry.role + QLatin1Char(' ') + entry.text.left(60));
            return QStringLiteral("composer \"%1\", pending %2, sending %3, rows: %4")
                .arg(conversation->composer()->toPlainText())
                .arg(client.approvals().pending().size())
                .arg(conversation->model().sending())
                .arg(rows.join(QStringLiteral(" | ")));
        };
        send(QStringLiteral("hello"));
        QTRY_COMPARE(lastText(), QStringLiteral("CODEX Simulated agent here. You said: hello"));
        // The bridge's reply to the send can come after the answer it started (they travel on separate
        // connections), and the composer takes no new message until then; a message typed while the turn
        // runs is added to it instead of starting a new one.
        QTRY_VERIFY2(conversation->composer()->toPlainText().isEmpty() && !conversation->model().sending() &&
                         conversation->workingBar()->isHidden(),
                     qPrintable(state()));

        send(QStringLiteral("run ls"));
        QTRY_VERIFY2(conversation->conversationPane()->requestButtons().size() == 1, qPrintable(state()));
        QVERIFY(launch.app.router().windows(WindowID::Requests).isEmpty());
        QTest::mouseClick(conversation->conversationPane()->requestButtons().constFirst(), Qt::LeftButton);
        QCOMPARE(launch.app.router().windows(WindowID::Requests).size(), 1);
        // "Stop" sits in the working bar, which shows once the client knows the turn; the card can come
        // first, through the pending requests, on a slow machine.
        QTRY_VERIFY2(!conversation->workingBar()->isHidden(), qPrintable(state()));
        QTest::mouseClick(conversation->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(conversation->workingBar()->isHidden());
    }

    // The open conversation shows its client's error at its top; the window does not alert it too, and
    // alerts it again once the conversation is out of sight.
    void anErrorTheConversationShowsIsNotAlerted()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &view = *launch.chats;
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        const auto chat = startChat(client);
        QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        const auto chatID = client.profileID() + QLatin1Char(':') + chat;
        QTRY_VERIFY(clickRow(view, chatID));
        QCOMPARE(shownChat(view), chatID);

        client.setError(QStringLiteral("The turn could not start."));
        QCoreApplication::processEvents();
        QVERIFY(!launch.window->errorAlert());

        launch.window->tabWidget()->setCurrentIndex(ContentView::indexOfTag(ContentModel::Queue));
        client.setError(QStringLiteral("The bridge went away."));
        QTRY_VERIFY(launch.window->errorAlert());
        QCOMPARE(launch.window->errorAlert()->text(), QStringLiteral("The bridge went away."));
    }

    void showingRemovedChatsSurvivesARelaunch()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        QString chatID;
        {
            MainWindowLaunch launch(bridge);
            auto &view = *launch.chats;
            auto &client = launch.app.firstClient();
            QTRY_VERIFY(client.connected());
            const auto chat = startChat(client);
            chatID = client.profileID() + QLatin1Char(':') + chat;
            QTRY_VERIFY(view.model().list().rowOf(chatID) >= 0);
            wait(client.chats().updateChatPreference(*client.chats().selected(), QStringLiteral("hide"), QString()));
            QTRY_COMPARE(view.model().list().rowOf(chatID), -1);

            auto *toggle = view.findChild<Toggle *>(QStringLiteral("showRemovedToggle"));
            QVERIFY(!toggle->isChecked());
            QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
            QVERIFY(toggle->isChecked());
            const int row = view.model().list().rowOf(chatID);
            QVERIFY(row >= 0);
            QVERIFY(view.model().list().index(row, 0).data(ChatListModel::RemovedRole).toBool());
        }
        MainWindowLaunch again(bridge);
        auto *toggle = again.chats->findChild<Toggle *>(QStringLiteral("showRemovedToggle"));
        QVERIFY(toggle->isChecked());
        // The hidden chats come back with the client, the chat with the list it loads once connected.
        QTRY_VERIFY(again.chats->model().list().rowOf(chatID) >= 0);
        const int row = again.chats->model().list().rowOf(chatID);
        QVERIFY(again.chats->model().list().index(row, 0).data(ChatListModel::RemovedRole).toBool());
    }
};

QUILLMAR_TEST(ChatsTabEndToEndTest)
#include "ChatsTabEndToEndTest.moc"
