#include "Chats/ChatActions.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatActionsModel.h"
#include "Chats/ChatsState.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAction>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QListView>
#include <QStandardItemModel>
#include <QTest>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString chatID = u"thread-1"_s;

Chat chatOf(const QString &title, std::optional<QString> origin = std::nullopt)
{
    return Chat{chatID, title, u"/work"_s, u"idle"_s, 10, std::move(origin)};
}

QJsonObject preferencesReply(const QJsonObject &titles, const QStringList &hidden)
{
    return {{u"chatTitles"_s, titles}, {u"hiddenChats"_s, QJsonArray::fromStringList(hidden)}};
}

// A client shown as connected to the fake bridge, without a handshake: only the requests of the
// actions are asked.
std::unique_ptr<Remote> connectedClient(const FakeBridge &bridge, const QString &build)
{
    auto remote = std::make_unique<Remote>(u"p"_s);
    remote->setEndpoint(bridge.endpoint());
    remote->setToken(u"secret"_s);
    remote->connectionStateChanged(BridgeConnectionDriver::State::connected());
    remote->setBridgeBuild(build);
    return remote;
}

// The menu's items as "text" or "text (off)" for a disabled one.
QStringList itemsOf(const QMenu &menu)
{
    QStringList items;
    for (const auto *action : menu.actions())
        items.append(action->text() + (action->isEnabled() ? QString() : u" (off)"_s));
    return items;
}

QAction *item(const QMenu &menu, const QString &text)
{
    for (auto *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
} // namespace

// The actions of a chat row: the menu's build gate and connection rule, renaming within the limit,
// removing after a confirmation, restoring, and the alert of a failed action.
class ChatActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theMenuFollowsTheBuildAndTheConnection_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("items");

        const auto disconnect = u"Disconnect referenced projects"_s;
        const auto note = u"Requires bridge build 49 (off)"_s;
        const auto rename = u"Rename chat\u2026"_s;
        const auto remove = u"Remove from Quillmar\u2026"_s;
        const auto restore = u"Show in Quillmar"_s;
        const auto off = u" (off)"_s;
        QTest::newRow("48") << u"48"_s << true << false << QStringList{disconnect, note, rename + off, remove + off};
        QTest::newRow("48, a removed chat can still be restored")
            << u"48"_s << true << true << QStringList{disconnect, note, rename + off, restore};
        QTest::newRow("49") << u"49"_s << true << false << QStringList{disconnect, rename, remove};
        QTest::newRow("+49") << u"+49"_s << true << false << QStringList{disconnect, rename, remove};
        QTest::newRow("50, removed") << u"50"_s << true << true << QStringList{disconnect, rename, restore};
        QTest::newRow("49a") << u"49a"_s << true << false << QStringList{disconnect, note, rename + off, remove + off};
        QTest::newRow("empty") << QString() << true << false
                               << QStringList{disconnect, note, rename + off, remove + off};
        QTest::newRow("49, disconnected")
            << u"49"_s << false << false << QStringList{disconnect + off, rename + off, remove + off};
        QTest::newRow("48, disconnected: the note still follows the build")
            << u"48"_s << false << true << QStringList{disconnect + off, note, rename + off, restore + off};
    }

    void theMenuFollowsTheBuildAndTheConnection()
    {
        QFETCH(QString, build);
        QFETCH(bool, connected);
        QFETCH(bool, hidden);
        QFETCH(QStringList, items);

        FakeBridge bridge;
        auto remote = connectedClient(bridge, build);
        if (!connected)
            remote->connectionStateChanged(BridgeConnectionDriver::State::disconnected());
        if (hidden)
            remote->chats().applyChatPreferences(preferencesReply({}, {chatID}));
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        auto *menu = actions.showMenu(QPoint(10, 10));
        QCOMPARE(itemsOf(*menu), items);
        menu->close();
    }

    void theRenameLimitCountsWhatTheUserSees_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");

        const auto accent = u"e\u0301"_s;            // one character of two code points
        const auto flag = u"\U0001F1F3\U0001F1F4"_s; // one character of four UTF-16 units
        QTest::newRow("200 letters") << QString(200, u'a') << true;
        QTest::newRow("201 letters") << QString(201, u'a') << false;
        QTest::newRow("200 accented letters") << accent.repeated(200) << true;
        QTest::newRow("201 accented letters") << accent.repeated(201) << false;
        QTest::newRow("200 flags") << flag.repeated(200) << true;
        QTest::newRow("201 flags") << flag.repeated(201) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("only spaces and line breaks") << u"   \n\t "_s << false;
        QTest::newRow("surrounding spaces count") << u" "_s + QString(198, u'a') + u" "_s << true;
        QTest::newRow("surrounding spaces past the limit") << u" "_s + QString(199, u'a') + u" "_s << false;
    }

    void theRenameLimitCountsWhatTheUserSees()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(ChatActionsModel::acceptsName(name), accepted);

        // The alert's button says the same.
        FakeBridge bridge;
        auto remote = connectedClient(bridge, u"49"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        actions.model().startRename();
        QVERIFY(actions.renameAlert());
        actions.nameField()->clear();
        actions.nameField()->insert(name);
        QCOMPARE(actions.model().name(), name);
        QCOMPARE(actions.renameButton()->isEnabled(), accepted);
        QTest::mouseClick(actions.renameButton(), Qt::LeftButton);
        if (accepted) {
            QTRY_COMPARE(bridge.count(u"/chats/preferences"_s), 1);
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(bridge.count(u"/chats/preferences"_s), 0);
        }
    }

    void aRenameStartsFromTheShownTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("shown");

        QTest::newRow("a custom title") << u"Chat"_s << u"Mine"_s << u"Mine"_s;
        QTest::newRow("the chat's title") << u"Chat"_s << QString() << u"Chat"_s;
        QTest::newRow("no title") << QString() << QString() << u"Untitled chat"_s;
    }

    void aRenameStartsFromTheShownTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, custom);
        QFETCH(QString, shown);

        FakeBridge bridge;
        auto remote = connectedClient(bridge, u"49"_s);
        if (!custom.isEmpty())
            remote->chats().applyChatPreferences(preferencesReply({{chatID, custom}}, {}));
        QWidget row;
        ChatActions actions(*remote, chatOf(title), &row);
        actions.model().startRename();
        QCOMPARE(actions.nameField()->text(), shown);
        QTest::mouseClick(actions.renameAlert()->findChild<QPushButton *>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!actions.renameAlert());
        QVERIFY(!actions.model().renaming());
        QCOMPARE(bridge.count(u"/chats/preferences"_s), 0);
    }

    // A row keeps its actions while it moves (a move is a removal and an insertion): an open rename keeps
    // what was typed. They go once the chat has left the list, and not before an open question closes.
    void aRowKeepsItsActionsWhileItIsListed()
    {
        FakeBridge bridge;
        auto remote = connectedClient(bridge, u"49"_s);
        QStandardItemModel rows;
        for (const auto &key : {u"a"_s, u"b"_s}) {
            auto *item = new QStandardItem(key);
            item->setData(key, Qt::UserRole);
            rows.appendRow(item);
        }
        QListView view;
        view.setModel(&rows);
        ChatListActions list(view, Qt::UserRole, [&](const QModelIndex &index) {
            return std::optional(ChatListActions::Row{index.data(Qt::UserRole).toString(), remote.get(),
                                                      chatOf(index.data().toString())});
        });
        QPointer<ChatActions> first = list.actionsAt(rows.index(0, 0));
        QPointer<ChatActions> second = list.actionsAt(rows.index(1, 0));
        first->model().startRename();
        QVERIFY(first->renameAlert());
        first->nameField()->selectAll();
        QTest::keyClicks(first->nameField(), u"Plans"_s);

        // "a" moves below "b".
        rows.insertRow(1, rows.takeRow(0));
        QCOMPARE(rows.index(1, 0).data(Qt::UserRole).toString(), u"a"_s);
        QCoreApplication::processEvents();
        QCOMPARE(list.actions(u"a"_s), first.data());
        QVERIFY(first->renameAlert());
        QCOMPARE(first->nameField()->text(), u"Plans"_s);

        // Both leave the list: the idle row's actions go, the open rename stays until it is closed.
        rows.removeRows(0, 2);
        QCoreApplication::processEvents();
        QTRY_VERIFY(!second);
        QVERIFY(first);
        QCOMPARE(first->nameField()->text(), u"Plans"_s);
        first->renameAlert()->reject();
        QTRY_VERIFY(!first->renameAlert());
        rows.appendRow(new QStandardItem(u"c"_s));
        rows.removeRow(0);
        QTRY_VERIFY(!first);
        QVERIFY(!list.actions(u"a"_s));
    }

    // The name goes as typed; the bridge's reply renames the chat everywhere.
    void aRenameSendsTheNameAsTyped()
    {
        FakeBridge bridge;
        bridge.route("POST", u"/chats/preferences"_s,
                     FakeBridge::Reply::json(preferencesReply({{chatID, u"  New name "_s}}, {})));
        auto remote = connectedClient(bridge, u"49"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        actions.model().startRename();
        actions.nameField()->selectAll();
        QTest::keyClicks(actions.nameField(), u"  New name "_s);
        QTest::mouseClick(actions.renameButton(), Qt::LeftButton);
        QTRY_VERIFY(!actions.renameAlert());
        QVERIFY(actions.model().working());
        QTRY_VERIFY(!actions.model().working());
        const auto body = bridge.requests(u"/chats/preferences"_s).constFirst().json();
        QCOMPARE(body,
                 (QJsonObject{{u"threadId"_s, chatID}, {u"action"_s, u"rename"_s}, {u"name"_s, u"  New name "_s}}));
        QCOMPARE(remote->chats().displayTitle(chatOf(u"Chat"_s)), u"  New name "_s);
        QVERIFY(actions.model().message().isEmpty());
    }

    // Removing asks first: a cancel sends nothing; a confirmation sends "hide" and holds the row's menu
    // while it runs.
    void removingAsksFirst()
    {
        FakeBridge bridge;
        FakeBridge::Reply held = FakeBridge::Reply::json(preferencesReply({}, {chatID}));
        held.hold = true;
        bridge.route("POST", u"/chats/preferences"_s, held);
        auto remote = connectedClient(bridge, u"49"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);

        auto *menu = actions.showMenu(QPoint(10, 10));
        item(*menu, u"Remove from Quillmar\u2026"_s)->trigger();
        QVERIFY(actions.removeConfirmation());
        QCOMPARE(actions.removeConfirmation()->text(), u"Remove this chat from Quillmar?"_s);
        QTest::mouseClick(actions.removeConfirmation()->findChild<QPushButton *>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!actions.removeConfirmation());
        QVERIFY(!actions.model().removing());
        QCoreApplication::processEvents();
        QCOMPARE(bridge.count(u"/chats/preferences"_s), 0);

        actions.model().startRemove();
        QTest::mouseClick(actions.removeConfirmation()->findChild<QPushButton *>(u"removeButton"_s), Qt::LeftButton);
        QTRY_COMPARE(bridge.count(u"/chats/preferences"_s), 1);
        QCOMPARE(bridge.requests(u"/chats/preferences"_s).constFirst().json().value(u"action"), u"hide"_s);
        // Only the name field's text goes along: nothing was renamed on this row.
        QCOMPARE(bridge.requests(u"/chats/preferences"_s).constFirst().json().value(u"name"), QString());
        QVERIFY(actions.model().working());
        menu = actions.showMenu(QPoint(10, 10));
        QCOMPARE(itemsOf(*menu), (QStringList{u"Disconnect referenced projects (off)"_s, u"Rename chat\u2026 (off)"_s,
                                              u"Remove from Quillmar\u2026 (off)"_s}));
        // Another row's menu is its own.
        ChatActions other(*remote, Chat{u"thread-2"_s, u"Other"_s, {}, u"idle"_s, 1, std::nullopt}, &row);
        QVERIFY(other.model().removeEnabled());

        bridge.release();
        QTRY_VERIFY(!actions.model().working());
        QVERIFY(remote->chats().hiddenChats().contains(chatID));
        QCOMPARE(itemsOf(*menu), (QStringList{u"Disconnect referenced projects"_s, u"Rename chat\u2026"_s,
                                              u"Remove from Quillmar\u2026"_s}));
        menu->close();
        menu = actions.showMenu(QPoint(10, 10));
        QVERIFY(item(*menu, u"Show in Quillmar"_s));
        QVERIFY(!item(*menu, u"Remove from Quillmar\u2026"_s));
        menu->close();
    }

    void restoringAsksNothing()
    {
        FakeBridge bridge;
        bridge.route("POST", u"/chats/preferences"_s, FakeBridge::Reply::json(preferencesReply({}, {})));
        auto remote = connectedClient(bridge, u"10"_s);
        remote->chats().applyChatPreferences(preferencesReply({}, {chatID}));
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        auto *menu = actions.showMenu(QPoint(10, 10));
        item(*menu, u"Show in Quillmar"_s)->trigger();
        QVERIFY(!actions.removeConfirmation());
        QTRY_VERIFY(!remote->chats().hiddenChats().contains(chatID));
        QCOMPARE(bridge.requests(u"/chats/preferences"_s).constFirst().json().value(u"action"), u"restore"_s);
    }

    // A failure reaches the user in the alert with its own words; "OK" clears it; the chat is unchanged.
    void aFailureShowsInTheChatActionAlert()
    {
        FakeBridge bridge;
        auto remote = connectedClient(bridge, u"49"_s);
        remote->applyBridgeIdentity(u"bridge-a"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s, u"bridge-b"_s), &row);
        actions.model().startRename();
        actions.nameField()->setText(u"New"_s);
        actions.model().setName(u"New"_s);
        QTest::mouseClick(actions.renameButton(), Qt::LeftButton);
        QTRY_VERIFY(actions.failureAlert());
        QCOMPARE(actions.failureAlert()->windowTitle(), u"Chat action"_s);
        QCOMPARE(actions.failureAlert()->text(), u"Reconnect this chat\u2019s original computer first."_s);
        QCOMPARE(actions.failureAlert()->textFormat(), Qt::PlainText);
        QVERIFY(!actions.model().working());
        QCOMPARE(bridge.count(u"/chats/preferences"_s), 0);
        QCOMPARE(remote->chats().displayTitle(chatOf(u"Chat"_s)), u"Chat"_s);

        QTest::mouseClick(actions.failureAlert()->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(!actions.failureAlert());
        QVERIFY(actions.model().message().isEmpty());
    }

    void aRefusalOfTheBridgeShowsItsWords()
    {
        FakeBridge bridge;
        bridge.route("POST", u"/chats/preferences"_s, FakeBridge::Reply::error(400, u"<b>Give the chat a name.</b>"_s));
        auto remote = connectedClient(bridge, u"49"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        actions.model().startRemove();
        actions.model().confirmRemove();
        QTRY_VERIFY(actions.failureAlert());
        QCOMPARE(actions.failureAlert()->text(), u"<b>Give the chat a name.</b>"_s);
        QVERIFY(!remote->chats().hiddenChats().contains(chatID));
        actions.failureAlert()->close();
        QTRY_VERIFY(actions.model().message().isEmpty());
    }

    // Disconnecting sends the clear request and nothing else: no held row, no alert on failure.
    void aFailedDisconnectLeavesTheRowAsItWas()
    {
        FakeBridge bridge;
        bridge.route("POST", u"/collaboration/link"_s, FakeBridge::Reply::error(500, u"Broken"_s));
        auto remote = connectedClient(bridge, u"40"_s);
        QWidget row;
        ChatActions actions(*remote, chatOf(u"Chat"_s), &row);
        auto *menu = actions.showMenu(QPoint(10, 10));
        item(*menu, u"Disconnect referenced projects"_s)->trigger();
        QVERIFY(!actions.model().working());
        QTRY_COMPARE(bridge.count(u"/collaboration/link"_s), 1);
        QCOMPARE(bridge.requests(u"/collaboration/link"_s).constFirst().json(),
                 (QJsonObject{{u"sourceThread"_s, chatID}, {u"action"_s, u"clear"_s}}));
        // A later request's round trip outlasts the handling of the refused one.
        bridge.route("GET", u"/probe"_s, FakeBridge::Reply::json({}));
        wait(remote->request(u"/probe"_s));
        QVERIFY(actions.model().message().isEmpty());
        QVERIFY(!actions.failureAlert());
    }
};

QUILLMAR_TEST(ChatActionsTest)
#include "ChatActionsTest.moc"
