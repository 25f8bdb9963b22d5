#include "BridgeClient/BridgeParts.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// A load whose reply is the whole of a list, and what it leaves in the part's cache.
struct ListLoad
{
    QString key;
    QJsonObject goodReply;
    std::function<QCoro::Task<void>(BridgeParts &)> load;
    std::function<QString(BridgeParts &)> cached;
    QString sentence;
};

QString joined(QStringList items)
{
    items.sort();
    return items.join(QLatin1Char(','));
}

QCoro::Task<void> discardValue(auto task)
{
    co_await std::move(task);
}

const QHash<QString, ListLoad> &listLoads()
{
    static const QHash<QString, ListLoad> loads{
        {QStringLiteral("chats"),
         {QStringLiteral("data"),
          QJsonObject{{QStringLiteral("data"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("A")}}}},
                      {QStringLiteral("nextCursor"), QStringLiteral("c1")}},
          [](BridgeParts &parts) { return parts.chats.loadChats(false); },
          [](BridgeParts &parts) {
              QStringList ids;
              for (const auto &chat : parts.chats.chats())
                  ids.append(chat.id);
              return joined(ids) + QLatin1Char('/') + parts.chats.nextCursor().value_or(QString());
          },
          QStringLiteral("The bridge's reply has no chat list.")}},
        {QStringLiteral("turns"),
         {QStringLiteral("data"),
          QJsonObject{{QStringLiteral("data"),
                       QJsonArray{QJsonObject{
                           {QStringLiteral("id"), QStringLiteral("t1")},
                           {QStringLiteral("status"), QStringLiteral("completed")},
                           {QStringLiteral("items"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                                            {QStringLiteral("id"), QStringLiteral("i1")},
                                                                            {QStringLiteral("text"), QStringLiteral("hi")}}}}}}}},
          [](BridgeParts &parts) { return parts.chats.loadTurns(QStringLiteral("A"), false); },
          [](BridgeParts &parts) {
              QStringList texts;
              for (const auto &entry : parts.chats.timelines().snapshot(QStringLiteral("A")).entries)
                  texts.append(entry.text);
              return joined(texts);
          },
          QStringLiteral("The bridge's reply has no list of turns.")}},
        {QStringLiteral("working folders"),
         {QStringLiteral("workspaces"),
          QJsonObject{{QStringLiteral("workspaces"), QJsonArray{QJsonObject{{QStringLiteral("path"), QStringLiteral("/w")}}}}},
          [](BridgeParts &parts) { return discardValue(parts.chats.loadWorkspaces()); },
          [](BridgeParts &) { return QString(); },
          QStringLiteral("The bridge's reply has no list of working folders.")}},
        {QStringLiteral("projects"),
         {QStringLiteral("projects"),
          QJsonObject{{QStringLiteral("projects"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("P")}}}}},
          [](BridgeParts &parts) { return parts.projects.loadProjects(); },
          [](BridgeParts &parts) {
              QStringList ids;
              for (const auto &project : parts.projects.projects())
                  ids.append(project.id);
              return joined(ids);
          },
          QStringLiteral("The bridge's reply has no project list.")}},
        {QStringLiteral("approved chats"),
         {QStringLiteral("threads"),
          QJsonObject{{QStringLiteral("threads"), QJsonArray{QStringLiteral("A")}}},
          [](BridgeParts &parts) { return parts.approvals.loadChatApprovals(); },
          [](BridgeParts &parts) { return joined(parts.approvals.approvedChats().values()); },
          QStringLiteral("The bridge's reply has no list of approved chats.")}},
        {QStringLiteral("applications"),
         {QStringLiteral("applications"),
          QJsonObject{{QStringLiteral("applications"),
                       QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("jump-desktop")},
                                              {QStringLiteral("enabled"), true}}}}},
          [](BridgeParts &parts) { return parts.approvals.loadApplicationApprovals(); },
          [](BridgeParts &parts) { return joined(parts.approvals.approvedApplications().values()); },
          QStringLiteral("The bridge's reply has no list of applications.")}},
    };
    return loads;
}
} // namespace

// A load reply whose list is missing or broken fails, and leaves what an earlier load cached.
class ListRepliesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;
    QJsonObject reply;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        link->answer = [this](const FakeBridgeLink::Call &) { return reply; };
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void brokenListFailsAndKeepsTheCache_data()
    {
        QTest::addColumn<QString>("load");
        QTest::addColumn<QJsonValue>("list");
        const QList<QPair<const char *, QJsonValue>> brokenLists{
            {"missing", QJsonValue(QJsonValue::Undefined)},
            {"null", QJsonValue(QJsonValue::Null)},
            {"string", QJsonValue(QStringLiteral("x"))},
            {"object", QJsonValue(QJsonObject())},
            {"element of another type", QJsonValue(QJsonArray{1})},
        };
        QStringList names = listLoads().keys();
        names.sort();
        for (const auto &name : std::as_const(names)) {
            for (const auto &[variant, list] : brokenLists)
                QTest::addRow("%s, %s", qPrintable(name), variant) << name << list;
        }
    }

    void brokenListFailsAndKeepsTheCache()
    {
        QFETCH(QString, load);
        QFETCH(QJsonValue, list);
        const auto &subject = listLoads()[load];

        reply = subject.goodReply;
        const auto loaded = runToEnd(subject.load(*parts));
        QVERIFY2(loaded.value, qPrintable(loaded.failureText()));
        const auto cached = subject.cached(*parts);

        reply = subject.goodReply;
        if (list.isUndefined())
            reply.remove(subject.key);
        else
            reply.insert(subject.key, list);
        const auto failed = runToEnd(subject.load(*parts));
        QVERIFY(failed.finished);
        QVERIFY(failed.error);
        QCOMPARE(failed.error->localizedDescription(), subject.sentence);
        QCOMPARE(subject.cached(*parts), cached);
    }

    void brokenTurnsReplyEndsTheHistoryLoad()
    {
        parts->chats.selectChat(Chat{QStringLiteral("A"), QStringLiteral("Chat A"), QString(), QStringLiteral("idle"),
                                     0, std::nullopt});
        reply = QJsonObject{{QStringLiteral("data"), QStringLiteral("x")}};
        const auto failed = runToEnd(parts->chats.loadTurns(QStringLiteral("A"), false));
        QVERIFY(failed.error);
        QVERIFY(!parts->chats.loadingHistory());
    }

    // An empty list is a list: it replaces what was cached.
    void emptyListReplacesTheCache()
    {
        const auto &subject = listLoads()[QStringLiteral("chats")];
        reply = subject.goodReply;
        QVERIFY(runToEnd(subject.load(*parts)).value);
        QCOMPARE(parts->chats.chats().size(), 1);

        reply = QJsonObject{{QStringLiteral("data"), QJsonArray()}};
        QVERIFY(runToEnd(subject.load(*parts)).value);
        QVERIFY(parts->chats.chats().isEmpty());
    }
};

QUILLMAR_TEST(ListRepliesTest)
#include "ListRepliesTest.moc"
