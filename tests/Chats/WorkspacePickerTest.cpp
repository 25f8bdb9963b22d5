#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationModel.h"
#include "Chats/WorkspacePickerModel.h"
#include "FakeBridge.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString profile = u"picker"_s;
const QString chatID = u"019a0000-0000-7000-8000-0000000000aa"_s;

using Folders = QList<WorkspaceOption>;

const Folders offered{{u"Site"_s, u"/w/site"_s, u"Website"_s},
                      {u"Tools"_s, u"/w/tools"_s, u"Misc"_s},
                      {u"Docs"_s, u"/w/docs"_s, u"Website"_s}};

Project projectOf(const QString &kind, const QString &name)
{
    return Project{u"p1"_s, name, u"/w"_s, kind, std::nullopt, std::nullopt};
}

QJsonArray foldersJson(const Folders &folders)
{
    QJsonArray array;
    for (const auto &folder : folders)
        array.append(QJsonObject{{u"name"_s, folder.name}, {u"path"_s, folder.path}, {u"group"_s, folder.group}});
    return array;
}

QJsonObject map(const QString &key, const QJsonValue &value)
{
    return key.isEmpty() ? QJsonObject() : QJsonObject{{key, value}};
}

// A client of the fake bridge that lists one chat working in `cwd`, the stored folder map of a restart
// naming `stored` for it when given.
struct Rig
{
    FakeBridge bridge;
    std::unique_ptr<Remote> remote;

    explicit Rig(const QString &cwd = u"/w/site"_s, const QString &stored = QString())
    {
        const Chat chat{chatID, u"Chat"_s, cwd, u"idle"_s, 0, std::nullopt};
        UserDefaults::standard().setData(u"chats-"_s + profile, Chat::encodeList({chat}));
        if (!stored.isEmpty())
            UserDefaults::standard().setDictionary(u"thread-workspaces-"_s + profile, {{chatID, stored}});
        // The forced queue sync after a move.
        bridge.route(
            "GET", u"/health"_s,
            FakeBridge::Reply::json({{u"online"_s, true}, {u"bridgeID"_s, u"bridge-a"_s}, {u"build"_s, u"62"_s}}));
        bridge.route(
            "GET", u"/queue"_s,
            FakeBridge::Reply::json({{u"queue"_s, QJsonArray()}, {u"queueEpoch"_s, u"e1"_s}, {u"queueRevision"_s, 1}}));
        remote = std::make_unique<Remote>(profile);
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(u"token"_s);
    }

    Chat chat() const { return remote->chats().chats().constFirst(); }

    void offer(const Folders &folders, const QJsonObject &maps = {})
    {
        auto reply = maps;
        reply.insert(u"workspaces"_s, foldersJson(folders));
        bridge.route("GET", u"/workspaces"_s, FakeBridge::Reply::json(reply));
    }

    // The picker of the chat, loaded.
    std::unique_ptr<WorkspacePickerModel> loadedPicker()
    {
        auto picker = std::make_unique<WorkspacePickerModel>(*remote, chat(), std::nullopt);
        picker->load();
        [&] { QTRY_VERIFY(!picker->loading()); }();
        return picker;
    }
};
} // namespace

// The working-folder picker's rules: the folders it offers, the new chat's project, and its load and save.
class WorkspacePickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void offersFolders_data()
    {
        QTest::addColumn<std::optional<Project>>("project");
        QTest::addColumn<QStringList>("paths");

        const QStringList all{u"/w/site"_s, u"/w/tools"_s, u"/w/docs"_s};
        QTest::newRow("a chat's folder: every folder") << std::optional<Project>() << all;
        QTest::newRow("a desktop project: its group's folders, in order")
            << std::optional(projectOf(u"desktop"_s, u"Website"_s)) << QStringList{u"/w/site"_s, u"/w/docs"_s};
        QTest::newRow("a desktop project: the group matches exactly")
            << std::optional(projectOf(u"desktop"_s, u"website"_s)) << QStringList();
        QTest::newRow("a desktop project without folders")
            << std::optional(projectOf(u"desktop"_s, u"Mobile"_s)) << QStringList();
        QTest::newRow("a folder project: every folder") << std::optional(projectOf(u"folder"_s, u"Website"_s)) << all;
        QTest::newRow("another kind: every folder") << std::optional(projectOf(u"Desktop"_s, u"Website"_s)) << all;
    }

    void offersFolders()
    {
        QFETCH(std::optional<Project>, project);
        QFETCH(QStringList, paths);
        QStringList shown;
        for (const auto &folder : WorkspacePickerModel::offeredFolders(offered, project))
            shown.append(folder.path);
        QCOMPARE(shown, paths);
    }

    void buildsTheNewChatsProject_data()
    {
        QTest::addColumn<Folders>("choices");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("bridgeID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("origin");

        QTest::newRow("a listed folder of a known bridge")
            << offered << u"/w/docs"_s << u"bridge-a"_s << u"Docs"_s << std::optional(u"bridge-a"_s);
        QTest::newRow("the first folder of that path names it")
            << (Folders{{u"First"_s, u"/w/x"_s, u"A"_s}, {u"Second"_s, u"/w/x"_s, u"B"_s}}) << u"/w/x"_s
            << u"bridge-a"_s << u"First"_s << std::optional(u"bridge-a"_s);
        QTest::newRow("a path no folder has")
            << offered << u"/w/gone"_s << u"bridge-a"_s << u"Project"_s << std::optional(u"bridge-a"_s);
        QTest::newRow("a bridge of unknown identity")
            << offered << u"/w/site"_s << QString() << u"Site"_s << std::optional<QString>();
    }

    void buildsTheNewChatsProject()
    {
        QFETCH(Folders, choices);
        QFETCH(QString, selected);
        QFETCH(QString, bridgeID);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, origin);
        const auto project = WorkspacePickerModel::newChatProject(choices, selected, bridgeID);
        QCOMPARE(project, (Project{u"folder:"_s + selected, name, selected, u"folder"_s, origin, std::nullopt}));
    }

    void foldersShowTheirGroup()
    {
        QCOMPARE(WorkspacePickerModel::folderLabel({u"Site"_s, u"/w/site"_s, u"Website"_s}), u"Website / Site"_s);
        QCOMPARE(WorkspacePickerModel::folderLabel({u"Site"_s, u"/w/site"_s, QString()}), u"Site"_s);
        // A bridge's line breaks cannot split a menu entry.
        QCOMPARE(WorkspacePickerModel::folderLabel({u"Si\nte"_s, u"/w/site"_s, u"Web\tsite"_s}), u"Web site / Si te"_s);
    }

    void loadingChoosesTheChatsFolder_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("bridgeFolder");
        QTest::addColumn<QString>("selected");

        QTest::newRow("the bridge's folder of the chat") << u"/w/site"_s << u"/w/docs"_s << u"/w/docs"_s;
        QTest::newRow("no folder from the bridge: the chat's own") << u"/w/tools"_s << QString() << u"/w/tools"_s;
        QTest::newRow("a folder the bridge no longer offers") << u"/w/gone"_s << QString() << QString();
        QTest::newRow("the bridge's folder wins, even unoffered") << u"/w/site"_s << u"/w/gone"_s << QString();
    }

    void loadingChoosesTheChatsFolder()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, bridgeFolder);
        QFETCH(QString, selected);
        Rig rig(cwd);
        rig.offer(offered, {{u"threadWorkspaces"_s, map(bridgeFolder.isEmpty() ? QString() : chatID, bridgeFolder)},
                            {u"workspaceRevisions"_s, QJsonObject{{chatID, 7}, {u"other"_s, 9}}}});
        WorkspacePickerModel picker(*rig.remote, rig.chat(), std::nullopt);
        QVERIFY(picker.loading());
        QVERIFY(!picker.canSave());
        QSignalSpy inserted(&picker.folders(), &QAbstractItemModel::rowsInserted);
        picker.load();
        picker.load();
        QTRY_VERIFY(!picker.loading());
        QCOMPARE(rig.bridge.count(u"/workspaces"_s), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(picker.folders().rowCount(), 4);
        QCOMPARE(picker.folders().index(2).data().toString(), u"Misc / Tools"_s);
        QCOMPARE(picker.selected(), selected);
        QCOMPARE(picker.canSave(), !selected.isEmpty());
        QCOMPARE(picker.revision(), 7);
        QCOMPARE(picker.error(), QString());

        // Only a listed folder can be chosen.
        picker.select(u"/w/elsewhere"_s);
        QCOMPARE(picker.selected(), selected);
        picker.select(u"/w/site"_s);
        QCOMPARE(picker.selected(), u"/w/site"_s);
        QVERIFY(picker.canSave());
        picker.select(QString());
        QVERIFY(!picker.canSave());
    }

    void aLoadThatFailsOrOffersNothing()
    {
        Rig rig;
        rig.bridge.route("GET", u"/workspaces"_s, FakeBridge::Reply::error(500, u"The folder list is unavailable."_s));
        auto failed = rig.loadedPicker();
        QCOMPARE(failed->error(), u"The folder list is unavailable."_s);
        QCOMPARE(failed->folders().rowCount(), 1);
        QVERIFY(!failed->canSave());

        // No folders: only "Choose a project folder…", so nothing can be saved.
        rig.offer({}, {{u"workspaceRevisions"_s, QJsonObject{{chatID, 2}}}});
        auto empty = rig.loadedPicker();
        QCOMPARE(empty->error(), QString());
        QCOMPARE(empty->folders().rowCount(), 1);
        QCOMPARE(empty->folders().index(0).data().toString(), u"Choose a project folder\u2026"_s);
        empty->select(u"/w/site"_s);
        QVERIFY(!empty->canSave());
    }

    // A refused save keeps the sheet and the choice; saving again sends the revision read at loading.
    void aRefusedSaveCanBeRetried()
    {
        Rig rig;
        rig.offer(offered, {{u"workspaceRevisions"_s, QJsonObject{{chatID, 3}}}});
        auto picker = rig.loadedPicker();
        picker->select(u"/w/docs"_s);
        QSignalSpy done(picker.get(), &WorkspacePickerModel::done);
        QSignalSpy created(picker.get(), &WorkspacePickerModel::created);
        rig.bridge.routeOnce("POST", u"/workspaces/thread"_s,
                             FakeBridge::Reply::error(409, u"This chat's folder changed meanwhile."_s));
        rig.bridge.route("POST", u"/workspaces/thread"_s,
                         FakeBridge::Reply::json({{u"threadWorkspaces"_s, QJsonObject{{chatID, u"/w/docs"_s}}},
                                                  {u"workspaceRevisions"_s, QJsonObject{{chatID, 4}}}}));

        picker->save();
        QVERIFY(picker->working());
        QVERIFY(!picker->canSave());
        // Neither a second save nor another choice while one runs.
        picker->save();
        picker->select(u"/w/tools"_s);
        QTRY_VERIFY(!picker->working());
        QCOMPARE(picker->error(), u"This chat's folder changed meanwhile."_s);
        QCOMPARE(picker->selected(), u"/w/docs"_s);
        QVERIFY(picker->canSave());
        QCOMPARE(done.size(), 0);
        QCOMPARE(rig.chat().cwd, u"/w/site"_s);

        picker->save();
        QCOMPARE(picker->error(), QString());
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(created.size(), 0);
        QVERIFY(!picker->working());
        const auto sent = rig.bridge.requests(u"/workspaces/thread"_s);
        QCOMPARE(sent.size(), 2);
        for (const auto &request : sent) {
            QCOMPARE(request.json(),
                     (QJsonObject{{u"threadId"_s, chatID}, {u"workspace"_s, u"/w/docs"_s}, {u"revision"_s, 3}}));
        }
        QCOMPARE(rig.chat().cwd, u"/w/docs"_s);
        QCOMPARE(rig.remote->chats().workspaceRevisions().value(chatID), 4);
    }

    // While the chat's turn runs, the choice waits for its end and the conversation shows it as next.
    void aRunningTurnKeepsItsFolder()
    {
        Rig rig;
        rig.remote->chats().selectChat(rig.chat());
        ConversationModel conversation(*rig.remote, chatID);
        rig.offer(offered);
        auto picker = rig.loadedPicker();
        QVERIFY(!picker->turnRunning());
        QSignalSpy running(picker.get(), &WorkspacePickerModel::turnRunningChanged);
        rig.remote->chats().setActiveTurn(chatID, u"turn-1"_s);
        QCOMPARE(running.size(), 1);
        QVERIFY(picker->turnRunning());
        QCOMPARE(conversation.pendingWorkspaceNote(), QString());

        rig.bridge.route("POST", u"/workspaces/thread"_s,
                         FakeBridge::Reply::json({{u"threadWorkspaces"_s, QJsonObject()},
                                                  {u"pendingWorkspaces"_s, QJsonObject{{chatID, u"/w/tools"_s}}},
                                                  {u"workspaceRevisions"_s, QJsonObject{{chatID, 1}}}}));
        QSignalSpy done(picker.get(), &WorkspacePickerModel::done);
        picker->select(u"/w/tools"_s);
        picker->save();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(conversation.pendingWorkspaceNote(), u"Next workspace: /w/tools · applies after the current turn"_s);
        QCOMPARE(rig.chat().cwd, u"/w/site"_s);

        // A picker opened again reads the new revision, and still the chat's current folder.
        auto again = rig.loadedPicker();
        QCOMPARE(again->selected(), u"/w/site"_s);
        QVERIFY(again->turnRunning());
    }

    // A project's new chat, against the stand-in bridge: only its group's folders, and the chat starts in
    // the chosen one.
    void aNewChatStartsInTheChosenFolder()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        auto client = standInClient(u"new-chat"_s, bridge);
        QTRY_VERIFY(client->connected());
        QString sitePath;
        for (const auto &[name, group] : {std::pair(u"Site"_s, u"Website"_s), std::pair(u"Scripts"_s, u"Tools"_s)}) {
            const auto project =
                wait(client->request(u"/projects"_s, QJsonObject{{u"name"_s, name}, {u"group"_s, group}}));
            if (name == u"Site")
                sitePath = project.value(u"path").toString();
        }
        QVERIFY(!sitePath.isEmpty());

        WorkspacePickerModel picker(*client, std::nullopt, projectOf(u"desktop"_s, u"Website"_s));
        QCOMPARE(picker.title(), u"New chat workspace"_s);
        QCOMPARE(picker.confirmTitle(), u"Create chat"_s);
        picker.load();
        QTRY_VERIFY(!picker.loading());
        QCOMPARE(picker.error(), QString());
        QCOMPARE(picker.choices().size(), 2);
        QCOMPARE(picker.folders().rowCount(), 2);
        QCOMPARE(picker.folders().index(1).data().toString(), u"Website / Site"_s);
        QCOMPARE(picker.selected(), QString());

        QStringList steps;
        connect(&picker, &WorkspacePickerModel::created, this, [&] { steps.append(u"created"_s); });
        connect(&picker, &WorkspacePickerModel::done, this, [&] { steps.append(u"done"_s); });
        picker.select(sitePath);
        picker.save();
        QTRY_COMPARE(steps, (QStringList{u"created"_s, u"done"_s}));
        QCOMPARE(picker.error(), QString());
        const auto chat = client->chats().selected();
        QVERIFY(chat);
        QCOMPARE(chat->cwd, sitePath);
        QCOMPARE(client->chats().selectedProject(), sitePath);
        QCOMPARE(client->chats().chats().constFirst().id, chat->id);
    }
};

QUILLMAR_TEST(WorkspacePickerTest)
#include "WorkspacePickerTest.moc"
