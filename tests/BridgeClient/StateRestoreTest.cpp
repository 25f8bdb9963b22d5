#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "DesktopControl/DesktopState.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "StateTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <functional>

using namespace StateTest;

namespace {
const QString profile = QStringLiteral("second");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

void saveToken(const QString &account, const QByteArray &token)
{
    SecretStore::shared().save(QStringLiteral("com.quillmar.remote"), account, token);
}

QJsonObject request(const QString &id, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("thread"), QStringLiteral("T")},
                       {QStringLiteral("project"), QString()},
                       {QStringLiteral("title"), QStringLiteral("Title")},
                       {QStringLiteral("text"), QStringLiteral("Hello")},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("created"), 725760000}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// One stored value and what the restored client shows for it.
struct RestoreCase
{
    std::function<void()> store;
    std::function<bool(const Remote &)> check;
};

const QHash<QString, RestoreCase> &restoreCases()
{
    static const QHash<QString, RestoreCase> cases = {
        {QStringLiteral("titles"),
         {[] {
              defaults().setDictionary(QStringLiteral("chat-titles-second"),
                                       {{QStringLiteral("A"), QStringLiteral("Plan")}});
          },
          [](const Remote &r) {
              return r.chats().chatTitles() == QHash<QString, QString>{{QStringLiteral("A"), QStringLiteral("Plan")}};
          }}},
        {QStringLiteral("titles with one number read as none"),
         {[] {
              defaults().setDictionary(QStringLiteral("chat-titles-second"),
                                       {{QStringLiteral("A"), QStringLiteral("Plan")}, {QStringLiteral("B"), 3}});
          },
          [](const Remote &r) { return r.chats().chatTitles().isEmpty(); }}},
        {QStringLiteral("hidden chats"),
         {[] {
              defaults().setStringList(QStringLiteral("hidden-chats-second"),
                                       {QStringLiteral("A"), QStringLiteral("B")});
          },
          [](const Remote &r) {
              return r.chats().hiddenChats() == QSet<QString>{QStringLiteral("A"), QStringLiteral("B")};
          }}},
        {QStringLiteral("hidden chats stored as a number read as none"),
         {[] { defaults().setInteger(QStringLiteral("hidden-chats-second"), 4); },
          [](const Remote &r) { return r.chats().hiddenChats().isEmpty(); }}},
        {QStringLiteral("activity"),
         {[] {
              defaults().setDictionary(QStringLiteral("chat-activity-second"), {{QStringLiteral("A"), 1700000000.5}});
          },
          [](const Remote &r) {
              return r.chats().chatActivity() == QHash<QString, double>{{QStringLiteral("A"), 1700000000.5}};
          }}},
        {QStringLiteral("activity with a text time reads as none"),
         {[] {
              defaults().setDictionary(QStringLiteral("chat-activity-second"),
                                       {{QStringLiteral("A"), 5}, {QStringLiteral("B"), QStringLiteral("soon")}});
          },
          [](const Remote &r) { return r.chats().chatActivity().isEmpty(); }}},
        {QStringLiteral("workspaces"),
         {[] {
              defaults().setDictionary(QStringLiteral("thread-workspaces-second"),
                                       {{QStringLiteral("A"), QStringLiteral("/w")}});
          },
          [](const Remote &r) {
              return r.chats().threadWorkspaces().value(QStringLiteral("A")) == QLatin1String("/w");
          }}},
        {QStringLiteral("unread and read completions"),
         {[] {
              defaults().setDictionary(QStringLiteral("completions-second"),
                                       {{QStringLiteral("A"), QStringLiteral("t1")}});
              defaults().setDictionary(QStringLiteral("completion-reads-second"), {{QStringLiteral("B"), false}});
          },
          [](const Remote &r) {
              return r.chats().unreadCompletions() ==
                     QHash<QString, QString>{{QStringLiteral("A"), QStringLiteral("t1")}};
          }}},
        {QStringLiteral("bridge identity and its outgoing requests"),
         {[] {
              defaults().setString(QStringLiteral("bridge-id-second"), QStringLiteral("bridge-a"));
              defaults().setData(QStringLiteral("project-outgoing-bridge-a"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}}));
          },
          [](const Remote &r) {
              return r.bridgeID() == QLatin1String("bridge-a") && r.projects().outgoingProjectRequests().size() == 1;
          }}},
        {QStringLiteral("outgoing requests with a number read as none"),
         {[] {
              defaults().setString(QStringLiteral("bridge-id-second"), QStringLiteral("bridge-a"));
              defaults().setData(QStringLiteral("project-outgoing-bridge-a"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}, 4}));
          },
          [](const Remote &r) { return r.projects().outgoingProjectRequests().isEmpty(); }}},
        {QStringLiteral("outgoing requests without an identity are not read"),
         {[] {
              defaults().setData(QStringLiteral("project-outgoing-"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}}}));
          },
          [](const Remote &r) { return r.bridgeID().isEmpty() && r.projects().outgoingProjectRequests().isEmpty(); }}},
        {QStringLiteral("bridge identity stored as data reads as none"),
         {[] { defaults().setData(QStringLiteral("bridge-id-second"), "bridge-a"); },
          [](const Remote &r) { return r.bridgeID().isEmpty(); }}},
        {QStringLiteral("projects, null group and extra keys"),
         {[] {
              defaults().setData(QStringLiteral("projects-second"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p")},
                                                             {QStringLiteral("name"), QStringLiteral("P")},
                                                             {QStringLiteral("path"), QStringLiteral("/p")},
                                                             {QStringLiteral("kind"), QStringLiteral("local")},
                                                             {QStringLiteral("group"), QJsonValue::Null},
                                                             {QStringLiteral("colour"), QStringLiteral("red")}}}));
          },
          [](const Remote &r) {
              return r.projects().projects() ==
                     QList<Project>{Project{QStringLiteral("p"), QStringLiteral("P"), QStringLiteral("/p"),
                                            QStringLiteral("local"), std::nullopt, std::nullopt}};
          }}},
        {QStringLiteral("a project without kind spoils the cache"),
         {[] {
              defaults().setData(QStringLiteral("projects-second"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p")},
                                                             {QStringLiteral("name"), QStringLiteral("P")},
                                                             {QStringLiteral("path"), QStringLiteral("/p")}}}));
          },
          [](const Remote &r) { return r.projects().projects().isEmpty(); }}},
        {QStringLiteral("chats"),
         {[] { storeChats(profile, {chat(QStringLiteral("A"), QStringLiteral("/a"), 12)}); },
          [](const Remote &r) {
              return r.chats().chats() == QList<Chat>{chat(QStringLiteral("A"), QStringLiteral("/a"), 12)};
          }}},
        {QStringLiteral("a chat with a text time spoils the cache"),
         {[] {
              defaults().setData(QStringLiteral("chats-second"),
                                 json(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("A")},
                                                             {QStringLiteral("title"), QString()},
                                                             {QStringLiteral("cwd"), QString()},
                                                             {QStringLiteral("status"), QStringLiteral("idle")},
                                                             {QStringLiteral("updatedAt"), QStringLiteral("1")}}}));
          },
          [](const Remote &r) { return r.chats().chats().isEmpty(); }}},
        {QStringLiteral("photo drafts"),
         {[] {
              defaults().setData(
                  QStringLiteral("photo-drafts-second"),
                  json(QJsonObject{{QStringLiteral("A"),
                                    QJsonArray{QJsonObject{{QStringLiteral("id"), QString(64, QLatin1Char('a'))},
                                                           {QStringLiteral("filename"), QJsonValue::Null}}}}}));
          },
          [](const Remote &r) {
              return r.chats().photoDrafts().value(QStringLiteral("A")) ==
                     QList<ChatAttachment>{ChatAttachment{QString(64, QLatin1Char('a')), std::nullopt}};
          }}},
        {QStringLiteral("endpoint of the last handshake"),
         {[] { defaults().setString(QStringLiteral("endpoint-second"), QStringLiteral("https://mac.example.ts.net")); },
          [](const Remote &r) { return r.endpoint() == QLatin1String("https://mac.example.ts.net"); }}},
        {QStringLiteral("legacy global endpoint"),
         {[] { defaults().setString(QStringLiteral("endpoint"), QStringLiteral("https://old.example.ts.net")); },
          [](const Remote &r) { return r.endpoint() == QLatin1String("https://old.example.ts.net"); }}},
        {QStringLiteral("token of the profile"),
         {[] {
              saveToken(QStringLiteral("pairing"), "first-token");
              saveToken(QStringLiteral("second"), "second-token");
          },
          [](const Remote &r) { return r.token() == QLatin1String("second-token"); }}},
        {QStringLiteral("no token of its own though the first profile has one"),
         {[] { saveToken(QStringLiteral("pairing"), "first-token"); },
          [](const Remote &r) { return r.token().isEmpty(); }}},
    };
    return cases;
}
} // namespace

class StateRestoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void firstLaunch()
    {
        Remote remote(profile);
        QCOMPARE(remote.endpoint(), QStringLiteral("http://127.0.0.1:19876"));
        QVERIFY(remote.token().isEmpty());
        QCOMPARE(remote.bridgeBuild(), QStringLiteral("\u2014"));
        QCOMPARE(remote.queue().queueSyncMessage(), QStringLiteral("Not synced yet"));
        QVERIFY(remote.closeCodexWhenIdle());
        QCOMPARE(remote.desktop().desktopAspect(), 1.5);
        QVERIFY(remote.queue().outbox().isEmpty());
        QVERIFY(remote.chats().chats().isEmpty() && remote.projects().projects().isEmpty() &&
                !remote.chats().selected());
        QCOMPARE(defaults().data(QStringLiteral("outbox-second")), std::optional<QByteArray>("[]"));
        QCOMPARE(defaults().data(QStringLiteral("submissions-second")), std::optional<QByteArray>("[]"));
    }

    void restoresStoredValue_data()
    {
        QTest::addColumn<QString>("name");
        for (auto it = restoreCases().constBegin(); it != restoreCases().constEnd(); ++it)
            QTest::newRow(qPrintable(it.key())) << it.key();
    }

    void restoresStoredValue()
    {
        QFETCH(QString, name);
        const auto &testCase = restoreCases()[name];
        testCase.store();
        UserDefaults::resetStandard();
        Remote remote(profile);
        QVERIFY(testCase.check(remote));
    }

    void photoDraftsAreWrittenBackOnlyWhenRead()
    {
        const QByteArray spaced = "{ \"A\" : [ { \"id\" : \"x\" } ] }";
        defaults().setData(QStringLiteral("photo-drafts-second"), spaced);
        {
            Remote remote(profile);
            QCOMPARE(remote.chats().photoDrafts().value(QStringLiteral("A")).size(), 1);
        }
        QCOMPARE(defaults().data(QStringLiteral("photo-drafts-second")),
                 std::optional<QByteArray>("{\"A\":[{\"id\":\"x\"}]}"));

        const QByteArray broken = "{\"A\": [{\"filename\": \"no id\"}]}";
        defaults().setData(QStringLiteral("photo-drafts-second"), broken);
        Remote remote(profile);
        QVERIFY(remote.chats().photoDrafts().isEmpty());
        QCOMPARE(defaults().data(QStringLiteral("photo-drafts-second")), std::optional(broken));
    }

    void outboxIsRepairedAndInterruptedSubmissionsComeBack()
    {
        defaults().setData(
            QStringLiteral("outbox-second"),
            json(QJsonArray{
                request(QStringLiteral("q1"), QStringLiteral("Queued")),
                request(QStringLiteral("q2"), QStringLiteral("Sending\u2026")),
                request(QStringLiteral("q3"), QStringLiteral("Sending\u2026"),
                        {{QStringLiteral("delivery"), QStringLiteral("steer")}}),
                request(QStringLiteral("q4"), QStringLiteral("Saving edit\u2026"), {{QStringLiteral("attempts"), 3}}),
                request(QStringLiteral("q5"), QStringLiteral("Needs review: T already has an active writer"))}));
        defaults().setData(QStringLiteral("submissions-second"),
                           json(QJsonArray{request(QStringLiteral("q1"), QStringLiteral("Sending\u2026")),
                                           request(QStringLiteral("s1"), QStringLiteral("Sending\u2026"),
                                                   {{QStringLiteral("delivery"), QStringLiteral("steer")}}),
                                           request(QStringLiteral("s2"), QStringLiteral("Sending\u2026"))}));
        Remote remote(profile);

        QCOMPARE(QueueFixtures::requestIDs(remote.queue().outbox()),
                 (QStringList{QStringLiteral("q1"), QStringLiteral("q2"), QStringLiteral("q3"), QStringLiteral("q4"),
                              QStringLiteral("q5"), QStringLiteral("s1"), QStringLiteral("s2")}));
        const auto &outbox = remote.queue().outbox();
        QCOMPARE(outbox[0].status, QStringLiteral("Queued"));
        QCOMPARE(outbox[0].attempts, std::optional<qint64>(0));
        QCOMPARE(outbox[1].status, QStringLiteral("Recovering interrupted submission"));
        QCOMPARE(outbox[1].attempts, std::optional<qint64>(1));
        QCOMPARE(outbox[2].status,
                 QStringLiteral(
                     "Needs review: Check whether this active-turn update was delivered before sending it again."));
        QCOMPARE(outbox[3].status, QStringLiteral("Edit saved locally; waiting to sync"));
        QCOMPARE(outbox[3].attempts, std::optional<qint64>(3));
        QCOMPARE(outbox[4].status, QStringLiteral("Waiting for Codex writer"));
        QCOMPARE(outbox[5].status, QStringLiteral("Needs review: An interrupted active-turn update may already have "
                                                  "been delivered. Check the chat."));
        QCOMPARE(outbox[6].status, QStringLiteral("Recovering interrupted submission"));

        QCOMPARE(QueuedRequest::decodeList(defaults().data(QStringLiteral("outbox-second")).value_or(QByteArray()))
                     .value_or(QList<QueuedRequest>())
                     .size(),
                 7);
        QCOMPARE(defaults().data(QStringLiteral("submissions-second")), std::optional<QByteArray>("[]"));
    }

    void anUnreadableQueueIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("outbox");
        QTest::addColumn<QByteArray>("submissions");
        QTest::addColumn<int>("restored");
        QTest::addColumn<QString>("asideKey");
        QTest::addColumn<QByteArray>("aside");
        const auto good = json(QJsonArray{request(QStringLiteral("s1"), QStringLiteral("Sending\u2026"))});
        const QJsonObject withoutCreated{{QStringLiteral("id"), QStringLiteral("q")}};
        const auto createdAsText = request(QStringLiteral("q"), QStringLiteral("Queued"),
                                           {{QStringLiteral("created"), QStringLiteral("2024-01-01")}});
        QTest::newRow("outbox element without created")
            << json(QJsonArray{withoutCreated}) << good << 1 << "outbox-unreadable-second"
            << json(QJsonArray{withoutCreated});
        QTest::newRow("outbox created as text") << json(QJsonArray{createdAsText}) << good << 1
                                                << "outbox-unreadable-second" << json(QJsonArray{createdAsText});
        QTest::newRow("outbox not JSON") << QByteArray("[{") << QByteArray() << 0 << "outbox-unreadable-second"
                                         << QByteArray("[{");
        QTest::newRow("submissions unreadable")
            << QByteArray() << QByteArray("{\"not\": \"a list\"}") << 0 << "submissions-unreadable-second"
            << QByteArray("{\"not\": \"a list\"}");
    }

    void anUnreadableQueueIsKeptAside()
    {
        QFETCH(QByteArray, outbox);
        QFETCH(QByteArray, submissions);
        QFETCH(int, restored);
        QFETCH(QString, asideKey);
        QFETCH(QByteArray, aside);
        if (!outbox.isEmpty())
            defaults().setData(QStringLiteral("outbox-second"), outbox);
        if (!submissions.isEmpty())
            defaults().setData(QStringLiteral("submissions-second"), submissions);
        Remote remote(profile);
        QCOMPARE(remote.queue().outbox().size(), restored);
        // What could not be read waits unchanged under a key of its own, for a later, more forgiving
        // reader; the lists are stored again from what was read.
        QCOMPARE(defaults().data(asideKey), std::optional(aside));
        QCOMPARE(QueuedRequest::decodeList(defaults().data(QStringLiteral("outbox-second")).value_or(QByteArray()))
                     .value_or(QList<QueuedRequest>())
                     .size(),
                 restored);
        QCOMPARE(defaults().data(QStringLiteral("submissions-second")), std::optional<QByteArray>("[]"));
    }

    void thisComputersProfileReadsThePairingTokenFile()
    {
        const auto stateFolder = bridgeHome() + QStringLiteral("/.state");
        QDir().mkpath(stateFolder);
        QFile file(stateFolder + QStringLiteral("/pairing-token"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("  local-token\n");
        file.close();
        defaults().setBool(QStringLiteral("menuBarOnly"), true);

        {
            Remote remote(QStringLiteral("pairing"), true);
            QCOMPARE(remote.token(), QStringLiteral("local-token"));
            QVERIFY(remote.menuBarOnly());
            QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Accessory);
        }
        {
            Remote other(QStringLiteral("other"));
            QVERIFY(other.token().isEmpty());
        }

        saveToken(QStringLiteral("pairing"), "stored-token");
        defaults().setBool(QStringLiteral("menuBarOnly"), false);
        Remote remote(QStringLiteral("pairing"), true);
        QCOMPARE(remote.token(), QStringLiteral("stored-token"));
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Regular);
    }
};

QUILLMAR_TEST(StateRestoreTest)
#include "StateRestoreTest.moc"
