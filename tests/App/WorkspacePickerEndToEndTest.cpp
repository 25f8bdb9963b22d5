#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "Kit/MessageLine.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsTabModel.h"
#include "Chats/ChatsView.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/MessageComposer.h"
#include "Chats/WorkspacePicker.h"
#include "Chats/WorkspacePickerModel.h"
#include "MainWindowLaunch.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {
// Two project folders on the bridge; the path of each, by name.
QHash<QString, QString> addProjects(Remote &client)
{
    QHash<QString, QString> paths;
    for (const auto &name : {u"Website"_s, u"Scripts"_s}) {
        const auto project = wait(client.request(u"/projects"_s, QJsonObject{{u"name"_s, name}}));
        paths.insert(name, project.value(u"path").toString());
    }
    return paths;
}

// Starts a chat, lists it and opens it from the list as a user does.
ConversationView *openNewChat(ChatsView &view, Remote &client)
{
    wait(client.chats().startThread());
    const auto hosted = client.profileID() + QLatin1Char(':') + client.chats().selected()->id;
    QTest::mouseClick(view.findChild<QToolButton *>(u"refreshButton"_s), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return view.model().list().rowOf(hosted) >= 0; }, TestWait::hang))
        return nullptr;
    const auto index = view.model().list().index(view.model().list().rowOf(hosted), 0);
    view.list()->scrollTo(index);
    QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(index).center());
    auto *conversation = qobject_cast<ConversationView *>(view.conversation());
    return conversation && conversation->objectName() == hosted ? conversation : nullptr;
}

// The open chat's screen as it is now: the tab builds a new one whenever it shows the chat again.
ConversationView *shownConversation(ChatsView &view)
{
    return qobject_cast<ConversationView *>(view.conversation());
}

// Clicks "Workspace" and waits for the folder list.
WorkspacePicker *openPicker(ChatsView &view)
{
    if (!QTest::qWaitFor(
            [&] { return shownConversation(view) && shownConversation(view)->workspaceButton()->isEnabled(); },
            TestWait::hang))
        return nullptr;
    QTest::mouseClick(shownConversation(view)->workspaceButton(), Qt::LeftButton);
    auto *picker = view.workspacePicker();
    if (!picker || !QTest::qWaitFor([picker] { return !picker->model()->loading(); }, TestWait::hang))
        return nullptr;
    return picker;
}

// Steps through the folder menu with the arrow keys to the folder's entry.
bool chooseFolder(WorkspacePicker &picker, const QString &path)
{
    auto *menu = picker.folderPicker();
    const int row = picker.model()->folders().rowOf(path);
    if (row <= 0)
        return false;
    menu->setFocus();
    while (menu->currentIndex() < row) {
        const int before = menu->currentIndex();
        QTest::keyClick(menu, Qt::Key_Down);
        if (menu->currentIndex() == before)
            return false;
    }
    return picker.model()->selected() == path;
}

QLabel *nextWorkspaceNote(ConversationView &conversation)
{
    for (auto *label : conversation.findChildren<QLabel *>()) {
        if (label->text().startsWith(u"Next workspace: "_s))
            return label;
    }
    return nullptr;
}

// The folder of the chat as the bridge itself reports it to another client.
QString bridgesFolder(const StandInBridge &bridge, const QString &chat)
{
    Remote other(u"other"_s);
    other.setEndpoint(bridge.endpoint());
    other.setToken(bridge.token());
    wait(other.chats().loadWorkspaces());
    return other.chats().threadWorkspaces().value(chat);
}
} // namespace

// Choosing a chat's working folder in the real main window, against the stand-in bridge.
class WorkspacePickerEndToEndTest : public QObject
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

    void theChatMovesToTheChosenFolder()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        const auto folders = addProjects(client);
        auto *conversation = openNewChat(*launch.chats, client);
        QVERIFY(conversation);
        const auto chat = client.chats().selected()->id;

        auto *picker = openPicker(*launch.chats);
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowTitle(), u"Chat workspace"_s);
        QVERIFY(shownConversation(*launch.chats)->model().chooseWorkspace());
        QCOMPARE(picker->folderPicker()->count(), 3);
        QCOMPARE(picker->folderPicker()->currentText(), u"Choose a project folder\u2026"_s);
        QVERIFY(!picker->saveButton()->isEnabled());
        QVERIFY(!picker->runningNote()->isVisibleTo(picker));

        QVERIFY(chooseFolder(*picker, folders.value(u"Scripts"_s)));
        QCOMPARE(picker->folderPicker()->currentText(), u"Projects / Scripts"_s);
        QCOMPARE(picker->saveButton()->text(), u"Save workspace"_s);
        QVERIFY(picker->saveButton()->isEnabled());
        QTest::mouseClick(picker->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!launch.chats->workspacePicker());
        QVERIFY(!shownConversation(*launch.chats)->model().chooseWorkspace());

        QCOMPARE(client.chats().selected()->cwd, folders.value(u"Scripts"_s));
        QCOMPARE(client.chats().chats().constFirst().cwd, folders.value(u"Scripts"_s));
        QCOMPARE(bridgesFolder(bridge, chat), folders.value(u"Scripts"_s));

        // Opened again, the sheet shows the chat's folder; "Cancel" leaves it.
        picker = openPicker(*launch.chats);
        QVERIFY(picker);
        QCOMPARE(picker->model()->selected(), folders.value(u"Scripts"_s));
        QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!launch.chats->workspacePicker());
        QCOMPARE(bridgesFolder(bridge, chat), folders.value(u"Scripts"_s));
    }

    // While a turn runs, the chosen folder waits for its end; the conversation shows it as the next one.
    void aRunningTurnTakesTheFolderAfterItEnds()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        const auto folders = addProjects(client);
        auto *conversation = openNewChat(*launch.chats, client);
        QVERIFY(conversation);
        const auto chat = client.chats().selected()->id;
        const auto before = client.chats().selected()->cwd;

        // A command waits for the user's approval: the turn runs until it is stopped.
        conversation->composer()->setFocus();
        QTest::keyClicks(conversation->composer(), u"run ls"_s);
        QTest::keyClick(conversation->composer(), Qt::Key_Return);
        QTRY_VERIFY(client.chats().runningChatIDs().contains(chat));

        auto *picker = openPicker(*launch.chats);
        QVERIFY(picker);
        QVERIFY(picker->runningNote()->isVisible());
        QVERIFY(chooseFolder(*picker, folders.value(u"Website"_s)));
        QTest::mouseClick(picker->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!launch.chats->workspacePicker());

        const auto next = u"Next workspace: "_s + folders.value(u"Website"_s) + u" · applies after the current turn"_s;
        QTRY_VERIFY(nextWorkspaceNote(*shownConversation(*launch.chats)));
        QCOMPARE(nextWorkspaceNote(*shownConversation(*launch.chats))->text(), next);
        QVERIFY(nextWorkspaceNote(*shownConversation(*launch.chats))->isVisible());
        QCOMPARE(client.chats().selected()->cwd, before);
        QCOMPARE(bridgesFolder(bridge, chat), QString());

        QTest::mouseClick(shownConversation(*launch.chats)->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(!client.chats().runningChatIDs().contains(chat));
        QTRY_COMPARE(bridgesFolder(bridge, chat), folders.value(u"Website"_s));

        // The folder list brings the bridge's maps along: the chat's folder follows and nothing waits.
        picker = openPicker(*launch.chats);
        QVERIFY(picker);
        QVERIFY(!picker->runningNote()->isVisible());
        QCOMPARE(picker->model()->selected(), folders.value(u"Website"_s));
        QCOMPARE(client.chats().selected()->cwd, folders.value(u"Website"_s));
        QTRY_VERIFY(!nextWorkspaceNote(*shownConversation(*launch.chats)) || !nextWorkspaceNote(*shownConversation(*launch.chats))->isVisible());
        QTest::keyClick(picker, Qt::Key_Escape);
        QTRY_VERIFY(!launch.chats->workspacePicker());
    }
};

QUILLMAR_TEST(WorkspacePickerEndToEndTest)
#include "WorkspacePickerEndToEndTest.moc"
