#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNotificationCenter.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageState.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("p");

QJsonObject projectItem(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), QStringLiteral("Project ") + id},
                       {QStringLiteral("path"), QStringLiteral("/work/") + id},
                       {QStringLiteral("kind"), QStringLiteral("local")}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A snapshot that sets every key to a recognisable value.
QJsonObject fullSnapshot()
{
    return {{QStringLiteral("projects"), QJsonArray{projectItem(QStringLiteral("a"))}},
            {QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("A"), QStringLiteral("Named")}}},
            {QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("B")}},
            {QStringLiteral("releasedChats"), QJsonObject{{QStringLiteral("A"), QStringLiteral("released")}}},
            {QStringLiteral("workspaceRevisions"), QJsonObject{{QStringLiteral("A"), 3}}},
            {QStringLiteral("pendingWorkspaces"), QJsonObject{{QStringLiteral("A"), QStringLiteral("/next")}}},
            {QStringLiteral("threadWorkspaces"), QJsonObject{{QStringLiteral("A"), QStringLiteral("/moved")}}},
            {QStringLiteral("approvedApplications"), QJsonArray{QStringLiteral("jump-desktop")}},
            {QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("A"), 100}}},
            {QStringLiteral("bridgeBuild"), QStringLiteral("70")},
            {QStringLiteral("unreadCompletions"), QJsonObject{{QStringLiteral("A"), QStringLiteral("t1")}}},
            {QStringLiteral("completionRevision"), 1},
            {QStringLiteral("activeTurns"), QJsonObject{{QStringLiteral("A"), QStringLiteral("turn-1")}}}};
}

struct WrongType
{
    QString key;
    QJsonValue value;
    // The target still holds what fullSnapshot() gave it.
    std::function<bool(const Remote &)> unchanged;
    // Keys that travel with the mistyped one.
    QJsonObject with = {};
};

const QList<WrongType> &wrongTypes()
{
    static const QList<WrongType> cases = {
        {QStringLiteral("projects"), QJsonArray{projectItem(QStringLiteral("b")), 3},
         [](const Remote &r) {
             return r.projects().projects().size() == 1 && r.projects().projects().first().id == QLatin1String("a");
         }},
        {QStringLiteral("chatTitles"), QJsonObject{{QStringLiteral("A"), 1}},
         [](const Remote &r) { return r.chats().chatTitles().value(QStringLiteral("A")) == QLatin1String("Named"); }},
        {QStringLiteral("hiddenChats"), QJsonArray{QStringLiteral("C"), false},
         [](const Remote &r) { return r.chats().hiddenChats() == QSet<QString>{QStringLiteral("B")}; }},
        {QStringLiteral("releasedChats"), QJsonArray{QStringLiteral("A")},
         [](const Remote &r) {
             return r.chats().releasedChats().value(QStringLiteral("A")) == QLatin1String("released");
         }},
        {QStringLiteral("workspaceRevisions"), QJsonObject{{QStringLiteral("A"), 3.5}},
         [](const Remote &r) { return r.chats().workspaceRevisions().value(QStringLiteral("A")) == 3; }},
        {QStringLiteral("pendingWorkspaces"), QJsonObject{{QStringLiteral("A"), QJsonValue::Null}},
         [](const Remote &r) {
             return r.chats().pendingWorkspaces().value(QStringLiteral("A")) == QLatin1String("/next");
         }},
        {QStringLiteral("threadWorkspaces"), QStringLiteral("/elsewhere"),
         [](const Remote &r) {
             return r.chats().threadWorkspaces().value(QStringLiteral("A")) == QLatin1String("/moved");
         }},
        {QStringLiteral("approvedApplications"), QJsonObject{{QStringLiteral("jump-desktop"), true}},
         [](const Remote &r) {
             return r.approvals().approvedApplications() == QSet<QString>{QStringLiteral("jump-desktop")};
         }},
        {QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("A"), QStringLiteral("200")}},
         [](const Remote &r) { return r.chats().chatActivity().value(QStringLiteral("A")) == 100; }},
        {QStringLiteral("bridgeBuild"), 71, [](const Remote &r) { return r.bridgeBuild() == QLatin1String("70"); }},
        {QStringLiteral("completionRevision"),
         QStringLiteral("2"),
         [](const Remote &r) {
             return r.chats().unreadCompletions().value(QStringLiteral("A")) == QLatin1String("t1");
         },
         {{QStringLiteral("unreadCompletions"), QJsonObject{{QStringLiteral("A"), QStringLiteral("t2")}}}}},
        {QStringLiteral("unreadCompletions"),
         QJsonObject{{QStringLiteral("A"), 2}},
         [](const Remote &r) {
             return r.chats().unreadCompletions().value(QStringLiteral("A")) == QLatin1String("t1");
         },
         {{QStringLiteral("completionRevision"), 2}}},
        {QStringLiteral("activeTurns"), QJsonArray{QStringLiteral("A")},
         [](const Remote &r) { return r.chats().runningChatIDs() == QSet<QString>{QStringLiteral("A")}; }},
    };
    return cases;
}
} // namespace

class SnapshotTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        ApprovalNotifications::shared().reset();
        storeChats(profile,
                   {chat(QStringLiteral("A"), QStringLiteral("/a")), chat(QStringLiteral("B"), QStringLiteral("/b"))});
        remote = std::make_unique<Remote>(profile);
    }

    void cleanup() { remote.reset(); }

    void fullSnapshotIsApplied()
    {
        remote->chats().selectChat(remote->chats().chats().first());
        remote->applySnapshot(fullSnapshot());
        QCOMPARE(remote->projects().projects().size(), 1);
        QCOMPARE(remote->chats().chats().first().title, QStringLiteral("Named"));
        QCOMPARE(remote->chats().chats().first().cwd, QStringLiteral("/moved"));
        QCOMPARE(remote->chats().chats().first().status, QStringLiteral("active"));
        QCOMPARE(remote->chats().chats().last().status, QStringLiteral("idle"));
        QCOMPARE(remote->chats().selected()->title, QStringLiteral("Named"));
        QCOMPARE(remote->chats().selected()->cwd, QStringLiteral("/moved"));
        QCOMPARE(remote->chats().selectedProject(), QStringLiteral("/moved"));
        QCOMPARE(remote->chats().activeTurn(), QStringLiteral("turn-1"));
        QCOMPARE(remote->chats().hiddenChats(), QSet<QString>{QStringLiteral("B")});
        QCOMPARE(remote->bridgeBuild(), QStringLiteral("70"));
        QCOMPARE(remote->chats().unreadCompletions().value(QStringLiteral("A")), QStringLiteral("t1"));

        auto &defaults = UserDefaults::standard();
        QCOMPARE(defaults.dictionary(QStringLiteral("thread-workspaces-p"))
                     .value_or(QJsonObject())
                     .value(QStringLiteral("A"))
                     .toString(),
                 QStringLiteral("/moved"));
        QCOMPARE(defaults.dictionary(QStringLiteral("chat-titles-p"))
                     .value_or(QJsonObject())
                     .value(QStringLiteral("A"))
                     .toString(),
                 QStringLiteral("Named"));
        QCOMPARE(defaults.stringList(QStringLiteral("hidden-chats-p")),
                 std::optional(QStringList{QStringLiteral("B")}));
        QTRY_COMPARE(defaults.dictionary(QStringLiteral("chat-activity-p"))
                         .value_or(QJsonObject())
                         .value(QStringLiteral("A"))
                         .toDouble(),
                     100.0);
        QCOMPARE(defaults.dictionary(QStringLiteral("completions-p"))
                     .value_or(QJsonObject())
                     .value(QStringLiteral("A"))
                     .toString(),
                 QStringLiteral("t1"));
        QVERIFY(defaults.data(QStringLiteral("projects-p")).has_value());
    }

    void keyOfWrongTypeIsSkipped_data()
    {
        QTest::addColumn<int>("index");
        for (int index = 0; index < wrongTypes().size(); ++index)
            QTest::newRow(qPrintable(wrongTypes().at(index).key)) << index;
    }

    void keyOfWrongTypeIsSkipped()
    {
        QFETCH(int, index);
        const auto &wrong = wrongTypes().at(index);
        remote->applySnapshot(fullSnapshot());
        // Every other key moves on, so a skipped key cannot hide a snapshot that was dropped whole.
        QJsonObject next{{QStringLiteral("bridgeBuild"), QStringLiteral("80")},
                         {QStringLiteral("releasedChats"), QJsonObject{{QStringLiteral("A"), QStringLiteral("back")}}}};
        for (auto it = wrong.with.constBegin(); it != wrong.with.constEnd(); ++it)
            next.insert(it.key(), it.value());
        next.insert(wrong.key, wrong.value);
        remote->applySnapshot(next);
        QVERIFY(wrong.unchanged(*remote));
        if (wrong.key != QLatin1String("bridgeBuild"))
            QCOMPARE(remote->bridgeBuild(), QStringLiteral("80"));
        if (wrong.key != QLatin1String("releasedChats"))
            QCOMPARE(remote->chats().releasedChats().value(QStringLiteral("A")), QStringLiteral("back"));
    }

    void completionRevisionGuard()
    {
        const auto completions = [](qint64 revision, const QString &turn) {
            return QJsonObject{{QStringLiteral("unreadCompletions"), QJsonObject{{QStringLiteral("A"), turn}}},
                               {QStringLiteral("completionRevision"), revision}};
        };
        remote->applySnapshot(completions(4, QStringLiteral("t4")));
        QCOMPARE(remote->chats().unreadCompletions().value(QStringLiteral("A")), QStringLiteral("t4"));
        remote->applySnapshot(completions(4, QStringLiteral("t4b")));
        QCOMPARE(remote->chats().unreadCompletions().value(QStringLiteral("A")), QStringLiteral("t4b"));
        remote->applySnapshot(completions(3, QStringLiteral("t3")));
        QCOMPARE(remote->chats().unreadCompletions().value(QStringLiteral("A")), QStringLiteral("t4b"));
        remote->applySnapshot({{QStringLiteral("unreadCompletions"), QJsonObject()}});
        QCOMPARE(remote->chats().unreadCompletions().size(), 1);
        QCOMPARE(UserDefaults::standard()
                     .dictionary(QStringLiteral("completions-p"))
                     .value_or(QJsonObject())
                     .value(QStringLiteral("A"))
                     .toString(),
                 QStringLiteral("t4b"));
    }

    void readMarksHideOnlyTheirOwnTurn()
    {
        remote->applySnapshot(
            {{QStringLiteral("unreadCompletions"),
              QJsonObject{{QStringLiteral("A"), QStringLiteral("x")}, {QStringLiteral("B"), QStringLiteral("y")}}},
             {QStringLiteral("completionRevision"), 1}});
        remote->chats().selectChat(remote->chats().chats().first()); // reads A's turn x here
        remote->chats().selectChat(remote->chats().chats().last());  // reads B's turn y here
        remote->applySnapshot(
            {{QStringLiteral("unreadCompletions"),
              QJsonObject{{QStringLiteral("A"), QStringLiteral("x")}, {QStringLiteral("B"), QStringLiteral("z")}}},
             {QStringLiteral("completionRevision"), 2}});
        QCOMPARE(remote->chats().unreadCompletions(),
                 (QHash<QString, QString>{{QStringLiteral("B"), QStringLiteral("z")}}));
    }

    void activeTurnsAreTheFullSet()
    {
        remote->applySnapshot(
            {{QStringLiteral("activeTurns"),
              QJsonObject{{QStringLiteral("A"), QStringLiteral("t1")}, {QStringLiteral("B"), QStringLiteral("t2")}}}});
        QCOMPARE(remote->chats().runningChatIDs(), (QSet<QString>{QStringLiteral("A"), QStringLiteral("B")}));
        remote->applySnapshot({{QStringLiteral("bridgeBuild"), QStringLiteral("70")}});
        QCOMPARE(remote->chats().runningChatIDs().size(), 2);

        remote->applySnapshot(
            {{QStringLiteral("activeTurns"), QJsonObject{{QStringLiteral("B"), QStringLiteral("t2")}}}});
        QCOMPARE(remote->chats().runningChatIDs(), QSet<QString>{QStringLiteral("B")});
        QCOMPARE(remote->chats().chats().first().status, QStringLiteral("idle"));
        QCOMPARE(remote->chats().chats().last().status, QStringLiteral("active"));

        remote->applySnapshot({{QStringLiteral("activeTurns"), QJsonObject()}});
        QVERIFY(remote->chats().runningChatIDs().isEmpty());
        for (const auto &chat : remote->chats().chats())
            QCOMPARE(chat.status, QStringLiteral("idle"));
    }

    void activityKeepsTheLaterTime()
    {
        remote->applySnapshot({{QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("A"), 7}}}});
        QSignalSpy changed(&remote->chats(), &ChatsState::chatActivityChanged);
        remote->applySnapshot(
            {{QStringLiteral("chatActivity"),
              QJsonObject{{QStringLiteral("A"), 5}, {QStringLiteral("B"), 0}, {QStringLiteral("C"), -3}}}});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(remote->chats().chatActivity(), (QHash<QString, double>{{QStringLiteral("A"), 7}}));
        remote->applySnapshot({{QStringLiteral("chatActivity"), QJsonObject{{QStringLiteral("B"), 9}}}});
        QCOMPARE(remote->chats().chatActivity(),
                 (QHash<QString, double>{{QStringLiteral("A"), 7}, {QStringLiteral("B"), 9}}));
        QTRY_COMPARE(UserDefaults::standard().dictionary(QStringLiteral("chat-activity-p")),
                     std::optional(QJsonObject{{QStringLiteral("A"), 7}, {QStringLiteral("B"), 9}}));
    }

    void projectsArePublishedOnlyWhenDifferent()
    {
        QSignalSpy changed(&remote->projects(), &ProjectsState::projectsChanged);
        const QJsonArray two{projectItem(QStringLiteral("a")),
                             projectItem(QStringLiteral("b"), {{QStringLiteral("originBridgeID"), QString()},
                                                               {QStringLiteral("group"), QStringLiteral("Apps")}})};
        remote->applySnapshot({{QStringLiteral("projects"), two}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(remote->projects().projects().at(0).originBridgeID, std::nullopt);
        QCOMPARE(remote->projects().projects().at(1).originBridgeID, std::optional(QString()));
        QCOMPARE(remote->projects().projects().at(1).group, std::optional(QStringLiteral("Apps")));
        QCOMPARE(Project::decodeList(*UserDefaults::standard().data(QStringLiteral("projects-p"))),
                 std::optional(remote->projects().projects()));

        remote->applySnapshot({{QStringLiteral("projects"), two}});
        QCOMPARE(changed.count(), 1);
        remote->applySnapshot({{QStringLiteral("projects"), QJsonArray{two.at(1), two.at(0)}}});
        QCOMPARE(changed.count(), 2);
    }

    void projectsTakeTheBridgeIdentityOnceKnown()
    {
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        remote->projects().applyProjects({projectItem(QStringLiteral("a"))});
        QCOMPARE(remote->projects().projects().first().originBridgeID, std::optional(QStringLiteral("bridge-a")));
    }

    void rateLimits_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<int>("limits");
        QTest::addColumn<QStringList>("notices");
        const QJsonObject full{{QStringLiteral("limitId"), QStringLiteral("codex")},
                               {QStringLiteral("primary"), QJsonObject{{QStringLiteral("usedPercent"), 100}}},
                               {QStringLiteral("secondary"), QJsonObject{{QStringLiteral("usedPercent"), 250}}}};
        QTest::newRow("nothing gives one empty limit") << QJsonObject() << 1 << QStringList();
        QTest::newRow("one limit") << QJsonObject{{QStringLiteral("rateLimits"), full}} << 1
                                   << QStringList{QStringLiteral("codex:primary"), QStringLiteral("codex:secondary")};
        QTest::newRow("by id, skipping non-objects")
            << QJsonObject{{QStringLiteral("rateLimitsByLimitId"),
                            QJsonObject{{QStringLiteral("codex"), full}, {QStringLiteral("other"), 3}}}}
            << 1 << QStringList{QStringLiteral("codex:primary"), QStringLiteral("codex:secondary")};
        QTest::newRow("below 100 and as text")
            << QJsonObject{{QStringLiteral("rateLimits"),
                            QJsonObject{{QStringLiteral("primary"), QJsonObject{{QStringLiteral("usedPercent"), 99.9}}},
                                        {QStringLiteral("secondary"),
                                         QJsonObject{{QStringLiteral("usedPercent"), QStringLiteral("100")}}}}}}
            << 1 << QStringList();
    }

    void rateLimits()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(int, limits);
        QFETCH(QStringList, notices);
        remote->usage().applyRateLimits(payload);
        QCOMPARE(remote->usage().limits().size(), limits);
        QStringList ids;
        for (const auto &notice : remote->usage().limitNotices())
            ids.append(notice.id);
        QCOMPARE(ids, notices);
    }

    void usageNoticeResetTimesAreBounded()
    {
        const auto now = QDateTime::currentDateTimeUtc();
        const QJsonObject limit{
            {QStringLiteral("primary"),
             QJsonObject{{QStringLiteral("usedPercent"), 1e308}, {QStringLiteral("resetsAt"), 1e300}}},
            {QStringLiteral("secondary"), QJsonObject{{QStringLiteral("usedPercent"), 100},
                                                      {QStringLiteral("resetsAt"), double(now.toSecsSinceEpoch())}}}};
        const auto notices = UsageLimitNotice::notices({UsageLimit::fromJson(limit)}, now);
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices.at(0).reset && notices.at(0).reset->date().year() == 9999);
        QCOMPARE(notices.at(0).id, QStringLiteral("0:primary"));
        QCOMPARE(notices.at(1).name, QStringLiteral("Codex usage (longer window)"));
        QVERIFY(!notices.at(1).reset);
    }

    void queueKeyIsAlwaysHandedOver()
    {
        remote->applySnapshot({{QStringLiteral("queue"), QJsonValue::Null}});
        QCOMPARE(remote->queue().queueSyncMessage(),
                 QStringLiteral("Invalid queue response; local requests are preserved."));

        const QJsonObject request{{QStringLiteral("id"), QStringLiteral("q1")},
                                  {QStringLiteral("thread"), QStringLiteral("A")},
                                  {QStringLiteral("project"), QStringLiteral("/a")},
                                  {QStringLiteral("title"), QStringLiteral("A")},
                                  {QStringLiteral("text"), QStringLiteral("hi")},
                                  {QStringLiteral("status"), QStringLiteral("Queued")},
                                  {QStringLiteral("created"), 1},
                                  {QStringLiteral("revision"), 2}};
        remote->applySnapshot({{QStringLiteral("queue"), QJsonArray{request}},
                               {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                               {QStringLiteral("queueRevision"), 5}});
        QCOMPARE(remote->queue().outbox().size(), 1);
        // An older revision of the same epoch is stale.
        remote->applySnapshot({{QStringLiteral("queue"), QJsonArray()},
                               {QStringLiteral("queueEpoch"), QStringLiteral("e")},
                               {QStringLiteral("queueRevision"), 4}});
        QCOMPARE(remote->queue().outbox().size(), 1);
        QCOMPARE(
            QueuedRequest::decodeList(UserDefaults::standard().data(QStringLiteral("outbox-p")).value_or(QByteArray()))
                .value_or(QList<QueuedRequest>())
                .size(),
            1);
    }

    void reportNoticesOfTheSnapshot()
    {
        FakeNotificationCenter center;
        ApprovalNotifications::shared().setCenter(&center);
        remote->applySnapshot({{QStringLiteral("appReportNotices"),
                                QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}},
                                           QJsonObject{{QStringLiteral("id"), QString()}},
                                           QJsonObject{{QStringLiteral("id"), QStringLiteral("r2")}}}}});
        QCOMPARE(center.addedIdentifiers(),
                 (QStringList{QStringLiteral("report-notice:p:r1"), QStringLiteral("report-notice:p:r2")}));
        ApprovalNotifications::shared().setCenter(nullptr);
    }

    void projectThreadChats_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("updatedAt");
        const QString preview =
            QString(140, QLatin1Char('x')) + QStringLiteral("e\u0301") + QString(9, QLatin1Char('y'));
        QTest::newRow("name wins") << QJsonObject{{QStringLiteral("name"), QStringLiteral("Named")},
                                                  {QStringLiteral("preview"), QStringLiteral("p")},
                                                  {QStringLiteral("updatedAt"), 5}}
                                   << QStringLiteral("Named") << 5.0;
        QTest::newRow("empty name takes 100 characters of the preview")
            << QJsonObject{{QStringLiteral("name"), QString()},
                           {QStringLiteral("preview"),
                            QString(99, QLatin1Char('x')) + QStringLiteral("e\u0301") + QStringLiteral("zz")},
                           {QStringLiteral("updated_at"), 6}}
            << QString(99, QLatin1Char('x')) + QStringLiteral("e\u0301") << 6.0;
        QTest::newRow("long preview") << QJsonObject{{QStringLiteral("preview"), preview}}
                                      << QString(100, QLatin1Char('x')) << 0.0;
        QTest::newRow("updatedAt wins over updated_at")
            << QJsonObject{{QStringLiteral("updatedAt"), 1}, {QStringLiteral("updated_at"), 2}} << QString() << 1.0;
    }

    void projectThreadChats()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, title);
        QFETCH(double, updatedAt);
        const Project project{QStringLiteral("p"), QStringLiteral("P"), QStringLiteral("/p"),
                              QString(),           std::nullopt,        std::nullopt};
        const auto made = remote->chats().makeProjectThreadChat(item, project.originBridgeID);
        QCOMPARE(made.title, title);
        QCOMPARE(made.updatedAt, updatedAt);
        QCOMPARE(made.status, QStringLiteral("idle"));
        QCOMPARE(made.originBridgeID, std::nullopt);
        remote->applyBridgeIdentity(QStringLiteral("bridge-a"));
        QCOMPARE(remote->chats().makeProjectThreadChat(item, project.originBridgeID).originBridgeID,
                 std::optional(QStringLiteral("bridge-a")));
        auto owned = project;
        owned.originBridgeID = QStringLiteral("bridge-b");
        QCOMPARE(remote->chats().makeProjectThreadChat(item, owned.originBridgeID).originBridgeID,
                 std::optional(QStringLiteral("bridge-b")));
    }
};

QUILLMAR_TEST(SnapshotTest)
#include "SnapshotTest.moc"
