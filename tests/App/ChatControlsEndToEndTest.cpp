#include "App/AppComposition.h"
#include "App/ContentView.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatActions.h"
#include "Chats/ChatListModel.h"
#include "Chats/ChatsState.h"
#include "Chats/ChatsTabModel.h"
#include "Chats/ChatsView.h"
#include "Chats/ConversationModel.h"
#include "Chats/ConversationView.h"
#include "Chats/MessageComposer.h"
#include "Kit/Toggle.h"
#include "MainWindowLaunch.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {
// A new chat on the bridge; its hosted id. The tab lists it after a refresh.
QString newChat(MainWindowLaunch &launch)
{
    auto &client = launch.app.firstClient();
    wait(client.chats().startThread());
    QTest::mouseClick(launch.chats->findChild<QToolButton *>(u"refreshButton"_s), Qt::LeftButton);
    return client.profileID() + u':' + client.chats().selected()->id;
}

QModelIndex rowIndex(ChatsView &view, const QString &hostedID)
{
    const int row = view.model().list().rowOf(hostedID);
    return row < 0 ? QModelIndex() : view.model().list().index(row, 0);
}

// Right-clicks the chat's row and clicks the menu item; false when the row or the item is missing or off.
bool chooseFromMenu(ChatsView &view, const QString &hostedID, const QString &itemText)
{
    const auto index = rowIndex(view, hostedID);
    if (!index.isValid())
        return false;
    view.list()->scrollTo(index);
    const auto at = view.list()->visualRect(index).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, view.list()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.list()->viewport(), &rightClick);
    auto *actions = view.actions().actions(hostedID);
    auto *menu = actions ? actions->menu() : nullptr;
    if (!menu || !menu->isVisible())
        return false;
    for (auto *action : menu->actions()) {
        if (action->text() == itemText && action->isEnabled()) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return true;
        }
    }
    menu->close();
    return false;
}

bool removedMark(ChatsView &view, const QString &hostedID)
{
    return rowIndex(view, hostedID).data(ChatListModel::RemovedRole).toBool();
}
} // namespace

// The controls of a chat in the real main window against the stand-in bridge: the row's actions and the
// hand-off of the open chat.
class ChatControlsEndToEndTest : public QObject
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

    // Renamed through the alert, the chat's new name reaches another client of the bridge; removed, it
    // leaves the list until removed chats are shown, marked; shown again, it loses the mark.
    void aRowIsRenamedRemovedAndShownAgain()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &view = *launch.chats;
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        auto second = standInClient(u"second"_s, bridge);
        QTRY_VERIFY(second->connected());
        const auto hosted = newChat(launch);
        QTRY_VERIFY(view.model().list().rowOf(hosted) >= 0);
        const auto thread = hosted.section(u':', 1);

        QVERIFY(chooseFromMenu(view, hosted, u"Rename chat\u2026"_s));
        auto *actions = view.actions().actions(hosted);
        QTRY_VERIFY(actions->renameAlert());
        auto *field = actions->nameField();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, u"Release notes"_s);
        QTest::mouseClick(actions->renameButton(), Qt::LeftButton);
        QTRY_COMPARE(rowIndex(view, hosted).data(Qt::DisplayRole).toString(), u"Release notes"_s);
        QTRY_COMPARE(second->chats().chatTitles().value(thread), u"Release notes"_s);

        QVERIFY(chooseFromMenu(view, hosted, u"Remove from Quillmar\u2026"_s));
        QTRY_VERIFY(actions->removeConfirmation());
        QTest::mouseClick(actions->removeConfirmation()->findChild<QPushButton *>(u"removeButton"_s), Qt::LeftButton);
        QTRY_COMPARE(view.model().list().rowOf(hosted), -1);
        QTRY_VERIFY(second->chats().hiddenChats().contains(thread));

        auto *toggle = view.findChild<Toggle *>(u"showRemovedToggle"_s);
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
        QTRY_VERIFY(view.model().list().rowOf(hosted) >= 0);
        QVERIFY(removedMark(view, hosted));

        QVERIFY(chooseFromMenu(view, hosted, u"Show in Quillmar"_s));
        QTRY_VERIFY(!removedMark(view, hosted));
        QVERIFY(!client.chats().hiddenChats().contains(thread));
        QTRY_VERIFY(!second->chats().hiddenChats().contains(thread));
        // Nothing failed on the way.
        QVERIFY(!view.actions().actions(hosted)->failureAlert());
    }

    // Released, the open chat is handed to Codex and refuses messages; taken back, it takes them again.
    void theOpenChatIsHandedToCodexAndTakenBack()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        MainWindowLaunch launch(bridge);
        auto &view = *launch.chats;
        auto &client = launch.app.firstClient();
        QTRY_VERIFY(client.connected());
        const auto hosted = newChat(launch);
        QTRY_VERIFY(view.model().list().rowOf(hosted) >= 0);
        const auto index = rowIndex(view, hosted);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(index).center());
        auto *conversation = qobject_cast<ConversationView *>(view.conversation());
        QVERIFY(conversation);
        QCOMPARE(conversation->handoffLabel()->text(), u"Managed by Quillmar"_s);
        QVERIFY(conversation->composer()->isEnabled());

        auto *button = conversation->handOffButton();
        QCOMPARE(button->text(), u"Release to Codex"_s);
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!conversation->composer()->isEnabled());
        QTRY_COMPARE(conversation->handoffLabel()->text(), u"Handed to Codex"_s);
        QVERIFY(!conversation->composer()->isEnabled());
        QTRY_COMPARE(conversation->model().handoffMessage(),
                     u"Release requested. Reopen this chat in ChatGPT/Codex after it unloads."_s);
        QVERIFY(!conversation->checkReleaseButton()->isVisible());

        QTRY_COMPARE(button->text(), u"Take back in Quillmar"_s);
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(conversation->handoffLabel()->text(), u"Managed by Quillmar"_s);
        QTRY_VERIFY(conversation->composer()->isEnabled());
        QCOMPARE(button->text(), u"Release to Codex"_s);
        QTRY_COMPARE(conversation->model().handoffMessage(),
                     u"Chat available in Quillmar again. Paused requests can resume."_s);
    }
};

QUILLMAR_TEST(ChatControlsEndToEndTest)
#include "ChatControlsEndToEndTest.moc"
