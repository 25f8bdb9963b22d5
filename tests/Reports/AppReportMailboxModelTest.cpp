#include "Reports/AppReportMailboxModel.h"

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Projects/ProjectsState.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString mailboxPath = QStringLiteral("/diagnostics/apps");

QJsonObject report(const QString &id, const QString &app, const QString &title = QStringLiteral("Saving failed"))
{
    return {{"id", id},         {"app", app},   {"kind", "failure"},    {"title", title},
            {"version", "1.2"}, {"build", "7"}, {"status", "Received"}, {"created", 0}};
}

QJsonObject route(const QString &app, const QString &project, const QString &thread, bool automatic)
{
    return {{"app", app}, {"project", project}, {"thread", thread}, {"automatic", automatic}};
}

QJsonObject chats(const QStringList &ids)
{
    QJsonArray data;
    for (const auto &id : ids)
        data.append(QJsonObject{{"id", id}, {"name", ""}});
    return {{"data", data}};
}

struct Fixture
{
    Fixture()
    {
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(QStringLiteral("secret"));
        bridge.route("GET", "/project-threads", FakeBridge::Reply::json(chats({})));
    }

    void serve(const QJsonArray &reports, const QJsonArray &routes)
    {
        bridge.route("GET", mailboxPath, FakeBridge::Reply::json({{"reports", reports}, {"routes", routes}}));
    }

    QStringList routeApps() const
    {
        QStringList apps;
        for (const auto &each : model.routes())
            apps.append(each.value("app").toString());
        return apps;
    }

    // Waits until every request the model started has been answered.
    void settle(const QString &path, int count)
    {
        QTRY_VERIFY(bridge.count(path) >= count);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }

    FakeBridge bridge;
    std::unique_ptr<Remote> remote = std::make_unique<Remote>(QStringLiteral("studio"));
    AppReportMailboxModel model{remote.get()};
};
} // namespace

class AppReportMailboxModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void unroutedAppsGetOnePlaceholderEachAfterTheRoutes()
    {
        Fixture f;
        f.serve({report("A", "zeta"), report("B", "alpha"), report("C", "alpha"), report("D", "routed")},
                {route("routed", "/p", "", false)});
        wait(f.model.load());
        QCOMPARE(f.routeApps(), QStringList({"routed", "alpha", "zeta"}));
        QCOMPARE(f.model.routes().at(1), QJsonObject({{"app", "alpha"}}));
        QCOMPARE(f.model.reportsHeader(), "Received reports \u00b7 4");
        QCOMPARE(f.model.reports()->index(0).data(ReportMailboxModel::ProjectRole).toString(),
                 "Awaiting project mapping");
        QCOMPARE(f.model.reports()->index(0).data(ReportMailboxModel::SummaryRole).toString(),
                 "zeta \u00b7 failure \u00b7 Version 1.2 \u00b7 Build 7");
    }

    void aFailedLoadKeepsTheListsAndSaysWhy()
    {
        Fixture f;
        f.serve({report("A", "notes")}, {});
        wait(f.model.load());
        f.bridge.route("GET", mailboxPath, FakeBridge::Reply::error(500, "The mailbox is unavailable."));
        wait(f.model.load());
        QCOMPARE(f.model.message(), "The mailbox is unavailable.");
        QCOMPARE(f.model.reports()->rowCount(), 1);
        QCOMPARE(f.routeApps(), QStringList({"notes"}));
        QVERIFY(!f.model.loading());
    }

    void aReloadKeepsOpenRowsAndTheirDetail()
    {
        Fixture f;
        f.serve({report("A", "notes"), report("B", "notes")}, {});
        wait(f.model.load());
        f.bridge.route("GET", mailboxPath, [](const FakeBridge::Request &request) {
            if (request.query() == "report=B")
                return FakeBridge::Reply::json({{"detail", "the full text"}});
            return FakeBridge::Reply::json(
                {{"reports", QJsonArray{report("C", "notes"), report("B", "notes", "Renamed")}}, {"routes", {}}});
        });
        f.model.setExpanded("B", true);
        QTRY_VERIFY(!f.model.reports()->rows().at(1).detail.isEmpty());
        QSignalSpy resets(f.model.reports(), &QAbstractItemModel::modelReset);
        wait(f.model.load());
        QCOMPARE(resets.count(), 0);
        const auto &rows = f.model.reports()->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(1).report.value("title").toString(), "Renamed");
        QVERIFY(rows.at(1).expanded);
        QCOMPARE(rows.at(1).detail, "the full text");
        QVERIFY(!rows.at(0).expanded);
    }

    void aDetailWithoutTextIsAskedForAgainAtTheNextOpening()
    {
        Fixture f;
        f.serve({report("A b", "notes")}, {});
        wait(f.model.load());
        f.bridge.route("GET", mailboxPath, FakeBridge::Reply::json({}));
        f.model.setExpanded("A b", true);
        f.settle(mailboxPath, 2);
        QCOMPARE(f.bridge.requests(mailboxPath).last().query(), "report=A%20b");
        QCOMPARE(f.model.reports()->rows().first().detail, QString());
        f.model.setExpanded("A b", false);
        f.model.setExpanded("A b", true);
        f.settle(mailboxPath, 3);
        // A failed detail shows the failure and is not asked for again by itself.
        f.bridge.route("GET", mailboxPath, FakeBridge::Reply::error(404, "This report is not in the mailbox."));
        f.model.setExpanded("A b", false);
        f.model.setExpanded("A b", true);
        QTRY_VERIFY(!f.model.reports()->rows().first().detail.isEmpty());
        QCOMPARE(f.model.reports()->rows().first().detail, "This report is not in the mailbox.");
        f.model.setExpanded("A b", false);
        f.model.setExpanded("A b", true);
        QTest::qWait(50);
        QCOMPARE(f.bridge.count(mailboxPath), 4);
    }

    void choosingAnAppCopiesItsRouteAndAnEmptyChatTurnsAutomaticOff()
    {
        Fixture f;
        f.serve({report("A", "other")}, {route("notes", "/p/notes", "t1", true)});
        f.bridge.route("GET", "/project-threads", FakeBridge::Reply::json(chats({"t1", "t2"})));
        wait(f.model.load());
        f.model.setApp("notes");
        QCOMPARE(f.model.project(), "/p/notes");
        QCOMPARE(f.model.thread(), "t1");
        QVERIFY(f.model.automatic());
        f.settle("/project-threads", 1);
        QCOMPARE(f.bridge.requests("/project-threads").first().query(), "project=folder%3A%2Fp%2Fnotes");
        QTRY_COMPARE(f.model.chats().size(), 2);
        QCOMPARE(f.model.thread(), "t1");
        // "Choose an app" leaves the form as it is.
        f.model.setApp(QString());
        QCOMPARE(f.model.project(), "/p/notes");
        f.model.setThread(QString());
        QVERIFY(!f.model.automatic());
        QVERIFY(!f.model.canAutomate());
        f.model.setAutomatic(true);
        QVERIFY(!f.model.automatic());
    }

    void savingSendsTheRouteThenReloads()
    {
        Fixture f;
        f.serve({report("A", "notes")}, {});
        f.bridge.route("POST", mailboxPath, FakeBridge::Reply::json({}));
        wait(f.model.load());
        f.model.setApp("notes");
        QVERIFY(!f.model.canSave());
        f.model.setProject("/p/notes");
        QVERIFY(f.model.canSave());
        f.settle("/project-threads", 1);
        wait(f.model.saveRouting());
        const auto sent = f.bridge.requests(mailboxPath);
        const auto post =
            std::find_if(sent.cbegin(), sent.cend(), [](const auto &each) { return each.method == "POST"; });
        QVERIFY(post != sent.cend());
        QCOMPARE(post->json(), QJsonObject({{"action", "route"},
                                            {"app", "notes"},
                                            {"project", "/p/notes"},
                                            {"thread", ""},
                                            {"automatic", false}}));
        QCOMPARE(f.bridge.requests(mailboxPath).last().method, QByteArray("GET"));
        QCOMPARE(f.model.message(), AppReportMailboxModel::savedMessage);

        f.bridge.route("POST", mailboxPath, FakeBridge::Reply::error(404, "This project is not on this computer."));
        wait(f.model.saveRouting());
        QCOMPARE(f.model.message(), "This project is not on this computer.");
        QCOMPARE(f.model.project(), "/p/notes");
    }

    void onlyTheChatListOfTheLastProjectIsApplied()
    {
        Fixture f;
        f.bridge.route("GET", "/project-threads", [](const FakeBridge::Request &request) {
            auto reply = FakeBridge::Reply::json(chats({request.query().contains("first") ? "old" : "new"}));
            reply.delayMs = request.query().contains("first") ? 300 : 0;
            return reply;
        });
        f.model.setProject("/first");
        f.model.setProject("/second");
        f.settle("/project-threads", 2);
        QTRY_VERIFY(f.model.chats().size() == 1);
        QTest::qWait(400);
        QCOMPARE(f.model.chats().first().value("id").toString(), "new");
    }

    void aFailedChatListClearsTheReviewChat()
    {
        Fixture f;
        f.serve({}, {route("notes", "/p/notes", "t1", true)});
        f.bridge.route("GET", "/project-threads", FakeBridge::Reply::json(chats({"t1"})));
        wait(f.model.load());
        f.model.setApp("notes");
        QTRY_VERIFY(f.model.chats().size() == 1);
        f.bridge.route("GET", "/project-threads", FakeBridge::Reply::error(500, "The chats could not be listed."));
        f.model.setProject("/p/other");
        QTRY_VERIFY(!f.model.message().isEmpty());
        QCOMPARE(f.model.message(), "The chats could not be listed.");
        QCOMPARE(f.model.thread(), QString());
        QVERIFY(f.model.chats().isEmpty());
        QVERIFY(!f.model.automatic());
    }
};

QUILLMAR_TEST(AppReportMailboxModelTest)
#include "AppReportMailboxModelTest.moc"
