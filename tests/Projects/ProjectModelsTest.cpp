#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Projects/ProjectLocationsModel.h"
#include "Projects/ProjectThreadsModel.h"
#include "Projects/ProjectsModel.h"
#include "Projects/TransferHistoryModel.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "TransferTestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QUrlQuery>

namespace {
QJsonObject projectThread(const QString &id, const QString &name, double updatedAt, const QString &cwd = {})
{
    return {{"id", id},
            {"name", name},
            {"cwd", cwd.isEmpty() ? QStringLiteral("/home/ana/Projects/Site/") + id : cwd},
            {"updatedAt", updatedAt}};
}

QStringList ids(const QAbstractItemModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.index(row, 0).data(ProjectThreadsModel::IdRole).toString());
    return list;
}

QJsonObject folder(const QString &id, const QString &path)
{
    return {{"id", id}, {"name", id.toUpper()}, {"path", path}, {"custom", false}, {"defaultPath", path}};
}
} // namespace

// The rules of the project screens' models against scripted bridges: the thread pages, the project
// form, the transfer history and the folder locations.
class ProjectModelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void olderPagesAppendNewChatsAndAReloadReplacesTheList()
    {
        TwoMachines machines;
        machines.sourceBridge.route("GET", QStringLiteral("/project-threads"), [](const FakeBridge::Request &request) {
            const auto cursor = QUrlQuery(request.query()).queryItemValue(QStringLiteral("cursor"));
            if (cursor.isEmpty())
                return FakeBridge::Reply::json(
                    {{"data", QJsonArray{projectThread("a", "Alpha", 30), projectThread("b", "Beta", 20)}},
                     {"nextCursor", "2"}});
            return FakeBridge::Reply::json(
                {{"data", QJsonArray{projectThread("b", "Beta again", 99), projectThread("c", QString(), 10)}}});
        });
        ProjectThreadsModel model(*machines.fleet, machines.source(), machines.project().project);
        QCOMPARE(model.emptyNote(), QString());
        wait(model.loadThreads(false));
        QCOMPARE(ids(model), (QStringList{"a", "b"}));
        QCOMPARE(model.nextCursor().value_or(QString()), QStringLiteral("2"));
        QVERIFY(model.loaded());

        wait(model.loadThreads(true));
        QCOMPARE(ids(model), (QStringList{"a", "b", "c"}));
        QCOMPARE(model.chat(1).title, QStringLiteral("Beta")); // the first load's copy stays
        QVERIFY(!model.nextCursor());
        QCOMPARE(machines.sourceBridge.requests(QStringLiteral("/project-threads")).last().target,
                 QStringLiteral("/project-threads?project=p1&cursor=2"));

        // The visible order is the chat order; the search reads the shown title only.
        auto &visible = *model.visible();
        QCOMPARE(ids(visible), (QStringList{"a", "b", "c"}));
        model.setSearch(QStringLiteral("untitled"));
        QCOMPARE(ids(visible), QStringList{"c"});
        machines.source()->chats().applyChatPreferences({{"chatTitles", QJsonObject{{"a", "My own name"}}}});
        model.setSearch(QStringLiteral("own"));
        QCOMPARE(ids(visible), QStringList{"a"});
        model.setSearch(QStringLiteral("alpha"));
        QCOMPARE(ids(visible), QStringList());
        QCOMPARE(model.emptyNote(), QString()); // a search without matches shows no empty-list note
        model.setSearch(QString());

        // A removed chat is hidden until asked for, without a load.
        machines.source()->chats().applyChatPreferences({{"hiddenChats", QJsonArray{"b"}}});
        QCOMPARE(ids(visible), (QStringList{"a", "c"}));
        const auto loads = machines.sourceBridge.count(QStringLiteral("/project-threads"));
        model.setShowRemoved(true);
        QCOMPARE(ids(visible), (QStringList{"a", "b", "c"}));
        model.setShowRemoved(false);
        QCOMPARE(machines.sourceBridge.count(QStringLiteral("/project-threads")), loads);

        // A reload replaces the list and the cursor.
        wait(model.loadThreads(false));
        QCOMPARE(ids(model), (QStringList{"a", "b"}));
        QCOMPARE(model.nextCursor().value_or(QString()), QStringLiteral("2"));
    }

    void aLoadWhileOneRunsIsDroppedAndAFailureKeepsTheList()
    {
        TwoMachines machines;
        auto held = FakeBridge::Reply::json({{"data", QJsonArray{projectThread("a", "Alpha", 1)}}});
        held.hold = true;
        machines.sourceBridge.routeOnce("GET", QStringLiteral("/project-threads"), held);
        machines.sourceBridge.route("GET", QStringLiteral("/project-threads"),
                                    FakeBridge::Reply::error(500, QStringLiteral("The agent stopped.")));
        ProjectThreadsModel model(*machines.fleet, machines.source(), machines.project().project);
        auto first = startTask(model.loadThreads(false));
        QTRY_COMPARE(machines.sourceBridge.heldCount(), 1);
        wait(model.loadThreads(false)); // dropped at once
        QCOMPARE(machines.sourceBridge.count(QStringLiteral("/project-threads")), 1);
        machines.sourceBridge.release();
        QTRY_VERIFY(first->finished);
        QCOMPARE(ids(model), QStringList{"a"});

        wait(model.loadThreads(false));
        QCOMPARE(model.message().value_or(QString()), QStringLiteral("The agent stopped."));
        QCOMPARE(ids(model), QStringList{"a"});
        QVERIFY(!model.loading());
    }

    void anEmptyFirstPageSaysSoOnlineAndOffline()
    {
        TwoMachines machines;
        machines.sourceBridge.route("GET", QStringLiteral("/project-threads"),
                                    FakeBridge::Reply::json({{"data", QJsonArray()}}));
        ProjectThreadsModel model(*machines.fleet, machines.source(), machines.project().project);
        wait(model.loadThreads(false));
        QCOMPARE(model.emptyNote(), QStringLiteral("No saved threads in this project."));
        QVERIFY(!model.nextCursor());
        TwoMachines::setConnected(machines.source(), false);
        QCOMPARE(model.emptyNote(),
                 QStringLiteral("This computer is offline. Its chat list will refresh when it reconnects."));
        // Reconnecting reloads once.
        TwoMachines::setConnected(machines.source(), true);
        QTRY_COMPARE(machines.sourceBridge.count(QStringLiteral("/project-threads")), 2);
    }

    void addingToChatGPTNeedsBuild48_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("47") << "47" << false;
        QTest::newRow("48a") << "48a" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("48") << "48" << true;
        QTest::newRow("112") << "112" << true;
    }

    void addingToChatGPTNeedsBuild48()
    {
        QFETCH(QString, build);
        QFETCH(bool, enabled);
        TwoMachines machines;
        machines.source()->setBridgeBuild(build);
        ProjectThreadsModel model(*machines.fleet, machines.source(), machines.project().project);
        QCOMPARE(model.canAddToChatGPT(), enabled);
        QCOMPARE(model.showsUpdateNote(), !enabled);
        QVERIFY(model.canTransfer());
        auto desktop = machines.project().project;
        desktop.kind = QStringLiteral("desktop");
        ProjectThreadsModel codex(*machines.fleet, machines.source(), desktop);
        QVERIFY(!codex.canAddToChatGPT() && !codex.showsUpdateNote() && !codex.canTransfer());
    }

    void addingToChatGPTIgnoresASecondPressAndShowsItsFailure()
    {
        TwoMachines machines;
        auto refused = FakeBridge::Reply::error(409, QStringLiteral("No desktop app here."));
        refused.hold = true;
        machines.sourceBridge.route("POST", QStringLiteral("/projects/register"), refused);
        ProjectThreadsModel model(*machines.fleet, machines.source(), machines.project().project);
        model.addProjectToChatGPT();
        model.addProjectToChatGPT();
        QVERIFY(!model.canAddToChatGPT());
        QTRY_COMPARE(machines.sourceBridge.heldCount(), 1);
        QCOMPARE(machines.sourceBridge.requests(QStringLiteral("/projects/register")).first().json(),
                 QJsonObject({{"path", "/home/ana/Projects/Site"}}));
        machines.sourceBridge.release();
        QTRY_COMPARE(model.actionMessage(), QStringLiteral("No desktop app here."));
        QCOMPARE(machines.sourceBridge.count(QStringLiteral("/projects/register")), 1);
        QVERIFY(model.canAddToChatGPT());
    }

    void theCreateFormEnablesOnlyForANamedProjectOnAConnectedMachine()
    {
        TwoMachines machines;
        ProjectsModel model(*machines.fleet);
        QCOMPARE(model.group(), QStringLiteral("Personal"));
        QVERIFY(!model.canCreate());
        model.setName(QStringLiteral("   "));
        model.setHost(machines.destinationID);
        QVERIFY(!model.canCreate());
        model.setName(QStringLiteral(" Blog "));
        QVERIFY(model.canCreate());
        TwoMachines::setConnected(machines.destination(), false);
        QVERIFY(!model.canCreate());
        QCOMPARE(machineChoices(*machines.fleet).last().label.endsWith(QStringLiteral(" (offline)")), true);
        TwoMachines::setConnected(machines.destination(), true);

        // A second press while the first runs sends nothing; the failure is shown and the form kept.
        auto refused = FakeBridge::Reply::error(409, QStringLiteral("A project named Blog already exists."));
        refused.hold = true;
        machines.destinationBridge.route("POST", QStringLiteral("/projects"), refused);
        model.createProjectAndChat();
        model.createProjectAndChat();
        QVERIFY(!model.canCreate());
        QTRY_COMPARE(machines.destinationBridge.heldCount(), 1);
        QCOMPARE(machines.destinationBridge.requests(QStringLiteral("/projects")).first().json(),
                 QJsonObject({{"name", " Blog "}, {"group", "Personal"}}));
        machines.destinationBridge.release();
        QTRY_COMPARE(model.message(), QStringLiteral("A project named Blog already exists."));
        QCOMPARE(machines.destinationBridge.count(QStringLiteral("/projects")), 1);
        QCOMPARE(model.name(), QStringLiteral(" Blog "));
        QCOMPARE(model.host(), machines.destinationID);
    }

    void aRequestedProjectIsTakenOnce()
    {
        TwoMachines machines;
        ProjectsModel model(*machines.fleet);
        QVERIFY(!model.takeRequestedProject());
        machines.fleet->setRequestedProject(machines.project());
        QVERIFY(model.takeRequestedProject() == machines.project());
        QVERIFY(!machines.fleet->requestedProject());
        QVERIFY(!model.takeRequestedProject());
    }

    void theHistoryRetriesARegistrationAndReloads()
    {
        TwoMachines machines;
        auto &bridge = machines.sourceBridge;
        auto jobs = std::make_shared<QJsonArray>(QJsonArray{
            QJsonObject{{"id", "j1"}, {"name", "Site"}, {"direction", "incoming"}, {"status", "registration-pending"}},
            QJsonObject{{"name", "Old"}}});
        bridge.route("GET", QStringLiteral("/transfers"), [jobs](const FakeBridge::Request &) {
            return FakeBridge::Reply::json({{"jobs", *jobs}});
        });
        bridge.routeOnce("POST", QStringLiteral("/transfers"), FakeBridge::Reply::error(500, QStringLiteral("Busy.")));
        bridge.route("POST", QStringLiteral("/transfers"), [jobs](const FakeBridge::Request &) {
            (*jobs)[0] =
                QJsonObject{{"id", "j1"}, {"name", "Site"}, {"direction", "incoming"}, {"status", "completed"}};
            return FakeBridge::Reply::json({});
        });
        TransferHistoryModel model(machines.source());
        wait(model.load());
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(model.jobs().at(0).offersRetry());
        QCOMPARE(model.jobs().at(1).statusLine(), QStringLiteral(" \u00b7 "));

        wait(model.retryRegistration(QStringLiteral("j1")));
        QCOMPARE(model.message(), QStringLiteral("Busy."));
        QVERIFY(model.jobs().at(0).offersRetry());

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        wait(model.retryRegistration(QStringLiteral("j1")));
        QCOMPARE(model.message(), QString());
        QCOMPARE(model.jobs().at(0).status, QStringLiteral("completed"));
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(changed.size(), 1); // only the job that moved on
        auto sent = bridge.requests(QStringLiteral("/transfers"));
        sent.removeIf([](const FakeBridge::Request &request) { return request.method != "POST"; });
        QCOMPARE(sent.last().json(), QJsonObject({{"action", "retry-registration"}, {"id", "j1"}}));

        // A reply without jobs empties the list and clears the message.
        bridge.route("GET", QStringLiteral("/transfers"), FakeBridge::Reply::json({}));
        wait(model.load());
        QCOMPARE(model.rowCount(), 0);
    }

    void aLocationSaveKeepsTheOtherRowsEdits()
    {
        TwoMachines machines;
        auto &bridge = machines.sourceBridge;
        bridge.route("GET", QStringLiteral("/file-locations"),
                     FakeBridge::Reply::json(
                         {{"folders", QJsonArray{folder("work", "/p/Work"), folder("personal", "/p/Personal")}}}));
        bridge.routeOnce("POST", QStringLiteral("/file-locations"),
                         FakeBridge::Reply::error(409, QStringLiteral("Changed elsewhere.")));
        bridge.route("POST", QStringLiteral("/file-locations"),
                     FakeBridge::Reply::json({{"folders", QJsonArray{folder("work", "/elsewhere/Work"),
                                                                     folder("personal", "/p/Personal")}}}));
        ProjectLocationsModel model(machines.source());
        wait(model.load());
        model.edit(0, QStringLiteral("/elsewhere/Work"));
        model.edit(1, QStringLiteral("/typed/Personal"));

        wait(model.save(0, false));
        QCOMPARE(model.message(), QStringLiteral("Changed elsewhere."));
        QCOMPARE(model.text(0), QStringLiteral("/elsewhere/Work"));
        QCOMPARE(model.text(1), QStringLiteral("/typed/Personal"));

        wait(model.save(0, false));
        QCOMPARE(bridge.requests(QStringLiteral("/file-locations")).last().json(),
                 QJsonObject({{"id", "work"}, {"expectedPath", "/p/Work"}, {"path", "/elsewhere/Work"}}));
        QCOMPARE(model.message(), ProjectLocationsModel::savedMessage);
        QCOMPARE(model.text(0), QStringLiteral("/elsewhere/Work"));
        QCOMPARE(model.text(1), QStringLiteral("/typed/Personal"));
        QVERIFY(!model.busy());

        wait(model.save(1, true));
        QCOMPARE(bridge.requests(QStringLiteral("/file-locations")).last().json(),
                 QJsonObject({{"id", "personal"}, {"expectedPath", "/p/Personal"}, {"path", QJsonValue()}}));
        QCOMPARE(model.text(1), QStringLiteral("/p/Personal"));

        TwoMachines::setConnected(machines.source(), false);
        QVERIFY(!model.canSave());
    }

    void theLoadFailureNamesTheBuildOnlyWhenItExplainsIt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("named");
        QTest::newRow("no such route") << 404 << "60" << true;
        QTest::newRow("older bridge") << 500 << "44" << true;
        QTest::newRow("other refusal on a new bridge") << 500 << "60" << false;
    }

    void theLoadFailureNamesTheBuildOnlyWhenItExplainsIt()
    {
        QFETCH(int, status);
        QFETCH(QString, build);
        QFETCH(bool, named);
        TwoMachines machines;
        machines.source()->setBridgeBuild(build);
        machines.sourceBridge.route("GET", QStringLiteral("/file-locations"),
                                    FakeBridge::Reply::error(status, QStringLiteral("Refused.")));
        ProjectLocationsModel model(machines.source());
        wait(model.load());
        QCOMPARE(model.message(), named ? ProjectLocationsModel::loadFailurePrefix + QStringLiteral("Refused.")
                                        : QStringLiteral("Refused."));
    }
};

QUILLMAR_TEST(ProjectModelsTest)
#include "ProjectModelsTest.moc"
