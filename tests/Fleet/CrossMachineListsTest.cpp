#include "Approvals/ApprovalsState.h"
#include "FleetTestSupport.h"
#include "Projects/ProjectsState.h"
#include "QueueFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

using namespace FleetTest;

namespace {
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

Project project(const QString &id, const QString &name)
{
    return Project{id, name, QStringLiteral("/work/") + name, QStringLiteral("folder"), std::nullopt, std::nullopt};
}

Chat chat(const QString &id, double updatedAt)
{
    return Chat{id,          QStringLiteral("Chat ") + id, QStringLiteral("/work"), QStringLiteral("idle"), updatedAt,
                std::nullopt};
}

void storeTwoMachines()
{
    storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0}, {"B", "There", "https://b.ts.net", 1}});
}
} // namespace

class CrossMachineListsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void requestIdentity_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("expected");

        QTest::newRow("numeric id and two params")
            << parse(R"({"id":7,"method":"item/tool/requestUserInput","params":{"threadId":"t1","turnId":"u2"}})")
            << "pairing:7:t1:u2:";
        QTest::newRow("text id without params") << parse(R"({"id":"req-1"})") << "pairing:req-1:::";
        QTest::newRow("no id") << parse(R"({"params":{"threadId":"t","turnId":"u","itemId":"i"}})") << "pairing::t:u:i";
        QTest::newRow("a numeric threadId is empty")
            << parse(R"({"id":1,"params":{"threadId":5,"itemId":"i"}})") << "pairing:1:::i";
        QTest::newRow("params that are not an object") << parse(R"({"id":2,"params":["t"]})") << "pairing:2:::";
        QTest::newRow("null parts are empty") << parse(R"({"id":null,"params":{"threadId":null}})") << "pairing::::";
        QTest::newRow("a large id keeps its digits")
            << parse(R"({"id":9007199254740993})") << "pairing:9007199254740993:::";
    }

    void requestIdentity()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, expected);
        QCOMPARE(HostedRequest::identity(request, QStringLiteral("pairing")), expected);
        QCOMPARE((HostedRequest{QStringLiteral("pairing"), request}).identity(), expected);
    }

    void pendingRequestsFollowTheConnectedMachines()
    {
        storeTwoMachines();
        auto fleet = makeFleet();
        auto *here = fleet->session(QStringLiteral("pairing"));
        auto *there = fleet->session(QStringLiteral("B"));
        const auto question = parse(R"({"id":1,"method":"item/tool/requestUserInput","params":{"threadId":"a"}})");
        const auto form = parse(R"({"id":2,"method":"mcpServer/elicitation/request"})");
        const auto approval = parse(R"({"id":3,"method":"item/commandExecution/requestApproval"})");
        const auto noMethod = parse(R"({"id":4,"method":7})");
        here->approvals().setPending({question, approval});
        there->approvals().setPending({form, noMethod});

        QVERIFY(fleet->pendingRequests().isEmpty());
        QCOMPARE(fleet->connectedMachineCount(), 0);

        setConnected(there, true);
        setConnected(here, true);
        const QList<HostedRequest> all{{"pairing", question}, {"pairing", approval}, {"B", form}, {"B", noMethod}};
        QCOMPARE(fleet->pendingRequests(), all);
        QCOMPARE(fleet->pendingQuestionCount(), 2);
        QCOMPARE(fleet->connectedMachineCount(), 2);

        setConnected(here, false);
        QCOMPARE(fleet->pendingRequests(), (QList<HostedRequest>{{"B", form}, {"B", noMethod}}));
        QCOMPARE(fleet->pendingQuestionCount(), 1);
        QCOMPARE(fleet->connectedMachineCount(), 1);
    }

    void projectsSortAsFileNamesAcrossMachines()
    {
        storeTwoMachines();
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("projects-pairing"),
                         Project::encodeList({project("p10", "Project 10"), project("same-here", "Same")}));
        defaults.setData(QStringLiteral("projects-B"),
                         Project::encodeList(
                             {project("p2", "project 2"), project("alpha", "Alpha"), project("same-there", "Same")}));
        auto fleet = makeFleet();

        QStringList order;
        for (const auto &hosted : fleet->allProjects())
            order.append(hosted.id());
        // Disconnected machines list their last known projects too; equal names keep machine order.
        QCOMPARE(order, (QStringList{"B:alpha", "B:p2", "pairing:p10", "pairing:same-here", "B:same-there"}));
    }

    void chatsListNewestFirst_data()
    {
        QTest::addColumn<double>("updatedA");
        QTest::addColumn<double>("activityA");
        QTest::addColumn<double>("updatedB");
        QTest::addColumn<double>("activityB");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("newer update first") << 200.0 << 0.0 << 100.0 << 0.0 << QStringList{"pairing:a", "B:b"};
        QTest::newRow("recorded activity beats an older update")
            << 100.0 << 0.0 << 50.0 << 300.0 << QStringList{"B:b", "pairing:a"};
        QTest::newRow("older activity does not lower an update")
            << 100.0 << 10.0 << 90.0 << 0.0 << QStringList{"pairing:a", "B:b"};
        QTest::newRow("equal times order by descending identifier")
            << 100.0 << 0.0 << 100.0 << 0.0 << QStringList{"pairing:a", "B:b"};
        QTest::newRow("equal through activity") << 10.0 << 100.0 << 100.0 << 0.0 << QStringList{"pairing:a", "B:b"};
    }

    void chatsListNewestFirst()
    {
        QFETCH(double, updatedA);
        QFETCH(double, activityA);
        QFETCH(double, updatedB);
        QFETCH(double, activityB);
        QFETCH(QStringList, expected);

        storeTwoMachines();
        auto &defaults = UserDefaults::standard();
        defaults.setData(QStringLiteral("chats-pairing"), Chat::encodeList({chat("a", updatedA)}));
        defaults.setData(QStringLiteral("chats-B"), Chat::encodeList({chat("b", updatedB)}));
        if (activityA > 0)
            defaults.setDictionary(QStringLiteral("chat-activity-pairing"), {{"a", activityA}});
        if (activityB > 0)
            defaults.setDictionary(QStringLiteral("chat-activity-B"), {{"b", activityB}});
        auto fleet = makeFleet();

        QStringList order;
        for (const auto &hosted : fleet->allChats())
            order.append(hosted.id());
        QCOMPARE(order, expected);
        const auto chats = fleet->allChats();
        QVERIFY(fleet->isMoreRecent(chats.at(0), chats.at(1)));
        QVERIFY(!fleet->isMoreRecent(chats.at(1), chats.at(0)));
        QVERIFY(!fleet->isMoreRecent(chats.at(0), chats.at(0)));
    }

    void queueBadgeCountsEveryMachineConnectedOrNot()
    {
        storeTwoMachines();
        UserDefaults::standard().setData(
            QStringLiteral("outbox-pairing"),
            QueuedRequest::encodeList({QueueFixtures::queuedRequest("q1"), QueueFixtures::queuedRequest("q2")}));
        UserDefaults::standard().setData(QStringLiteral("outbox-B"),
                                         QueuedRequest::encodeList({QueueFixtures::queuedRequest("q3")}));
        auto fleet = makeFleet();
        fleet->session(QStringLiteral("B"))->projects().setOutgoingProjectRequests({parse(R"({"id":"o1"})")});
        QCOMPARE(fleet->connectedMachineCount(), 0);
        QCOMPARE(fleet->queueBadgeCount(), 4);
    }
};

QUILLMAR_TEST(CrossMachineListsTest)
#include "CrossMachineListsTest.moc"
