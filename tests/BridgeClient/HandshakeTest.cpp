#include "Approvals/ApprovalsState.h"
#include "BridgeClient/BridgeAgent.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "CloudRelay/CloudRelay.h"
#include "FakeBridge.h"
#include "FakeKeyring.h"
#include "ManualClock.h"
#include "Platform/AppPaths.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <limits>

Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(QuillmarError)

namespace {
const QString offlineSentence = QStringLiteral("The bridge is reachable but its Codex service is offline.");

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A "/health" reply; an undefined value leaves its key out.
FakeBridge::Reply health(QJsonValue sequence, QJsonValue epoch, QJsonValue build = QJsonValue::Undefined,
                         QJsonValue bridgeID = QStringLiteral("bridge-1"))
{
    QJsonObject reply{{"online", true}};
    for (const auto &[key, value] : {std::pair{"sequence", sequence}, std::pair{"eventEpoch", epoch},
                                     std::pair{"build", build}, std::pair{"bridgeID", bridgeID}}) {
        if (!value.isUndefined())
            reply.insert(QLatin1String(key), value);
    }
    return FakeBridge::Reply::json(reply);
}
} // namespace

class HandshakeTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBridge> m_bridge;
    std::unique_ptr<Remote> m_remote;

    Remote &client(const QString &profileID = QStringLiteral("pairing"))
    {
        m_remote = std::make_unique<Remote>(profileID);
        m_remote->setEndpoint(m_bridge->endpoint());
        m_remote->setToken(QStringLiteral("secret"));
        // The pace between polls has a test of its own.
        m_remote->eventPollTiming.pollInterval = {};
        return *m_remote;
    }

    // A file where the secret store wants its folder makes every save fail.
    static void blockSecretStoreFolder()
    {
        const auto folder = FileSecretStore::defaultFolder();
        QDir().mkpath(QFileInfo(folder).path());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QString lastEventsTarget() const { return m_bridge->requests(QStringLiteral("/events")).last().target; }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_bridge = std::make_unique<FakeBridge>();
        CloudBridgeTransport::replaceShared(nullptr);
    }

    void cleanup()
    {
        m_remote.reset();
        m_bridge.reset();
        CloudBridgeTransport::replaceShared(nullptr);
        SecretStore::resetShared();
    }

    void cursorRule_data()
    {
        QTest::addColumn<QJsonValue>("firstSequence");
        QTest::addColumn<QJsonValue>("firstEpoch");
        QTest::addColumn<bool>("resetBetween");
        QTest::addColumn<QJsonValue>("secondSequence"); // undefined: one handshake only
        QTest::addColumn<QJsonValue>("secondEpoch");
        QTest::addColumn<qint64>("cursor");

        const QJsonValue none(QJsonValue::Undefined);
        const QJsonValue e1(QStringLiteral("e1"));
        QTest::newRow("first handshake starts at the sequence")
            << QJsonValue(120) << e1 << false << none << none << qint64(120);
        QTest::newRow("same log keeps the cursor")
            << QJsonValue(150) << e1 << false << QJsonValue(200) << e1 << qint64(150);
        QTest::newRow("log went backwards") << QJsonValue(150) << e1 << false << QJsonValue(100) << e1 << qint64(100);
        QTest::newRow("new log") << QJsonValue(150) << e1 << false << QJsonValue(200) << QJsonValue("e2")
                                 << qint64(200);
        QTest::newRow("epoch missing keeps the cursor")
            << QJsonValue(150) << e1 << false << QJsonValue(200) << none << qint64(150);
        QTest::newRow("no epoch before keeps the cursor")
            << QJsonValue(150) << none << false << QJsonValue(200) << QJsonValue("e2") << qint64(150);
        QTest::newRow("after a reset the sequence wins")
            << QJsonValue(150) << e1 << true << QJsonValue(200) << e1 << qint64(200);
        QTest::newRow("sequence missing reads as zero") << none << e1 << false << none << none << qint64(0);
        QTest::newRow("fractional sequence reads as zero")
            << QJsonValue(12.5) << e1 << false << none << none << qint64(0);
        QTest::newRow("sequence out of range reads as zero")
            << QJsonValue(1e300) << e1 << false << none << none << qint64(0);
        QTest::newRow("sequence as text reads as zero")
            << QJsonValue("120") << e1 << false << none << none << qint64(0);
    }

    void cursorRule()
    {
        QFETCH(QJsonValue, firstSequence);
        QFETCH(QJsonValue, firstEpoch);
        QFETCH(bool, resetBetween);
        QFETCH(QJsonValue, secondSequence);
        QFETCH(QJsonValue, secondEpoch);
        QFETCH(qint64, cursor);

        m_bridge->routeOnce("GET", QStringLiteral("/health"), health(firstSequence, firstEpoch));
        m_bridge->routeOnce("GET", QStringLiteral("/health"), health(secondSequence, secondEpoch));
        auto &remote = client();
        QVERIFY(runToEnd(remote.handshake()).value);
        if (resetBetween)
            remote.resetConnection();
        if (!secondSequence.isUndefined())
            QVERIFY(runToEnd(remote.handshake()).value);
        QCOMPARE(remote.cursor(), cursor);
    }

    void firstPollAsksFromTheHandshakeSequence()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(120, "e1"));
        m_bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::json({{"cursor", 121}}));
        auto &remote = client();
        QVERIFY(runToEnd(remote.handshake()).value);
        QVERIFY(runToEnd(remote.pollEvents(true)).value);
        QCOMPARE(lastEventsTarget(), QStringLiteral("/events?after=120&snapshot=1"));
        QVERIFY(runToEnd(remote.pollEvents(false)).value);
        QCOMPARE(lastEventsTarget(), QStringLiteral("/events?after=121"));
    }

    void buildNumbers_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<std::optional<qint64>>("number");
        const std::optional<qint64> none;
        QTest::newRow("plain") << "62" << std::optional<qint64>(62);
        QTest::newRow("plus sign") << "+62" << std::optional<qint64>(62);
        QTest::newRow("leading zero") << "062" << std::optional<qint64>(62);
        QTest::newRow("negative") << "-5" << std::optional<qint64>(-5);
        QTest::newRow("largest") << "9223372036854775807" << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest") << "-9223372036854775808"
                                  << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("overflow") << "9223372036854775808" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("dash before the first handshake") << "\u2014" << none;
        QTest::newRow("trailing letter") << "62a" << none;
        QTest::newRow("leading letter") << "a62" << none;
        QTest::newRow("leading space") << " 62" << none;
        QTest::newRow("trailing space") << "62 " << none;
        QTest::newRow("sign alone") << "+" << none;
        QTest::newRow("two signs") << "+-62" << none;
        QTest::newRow("other digits") << "\u0666\u0662" << none;
    }

    void buildNumbers()
    {
        QFETCH(QString, build);
        QFETCH(std::optional<qint64>, number);
        QCOMPARE(bridgeBuildNumber(build), number);
    }

    void longPollFollowsTheBuild_data()
    {
        QTest::addColumn<QJsonValue>("build");
        QTest::addColumn<bool>("longPoll");
        QTest::newRow("62") << QJsonValue("62") << true;
        QTest::newRow("later") << QJsonValue("140") << true;
        QTest::newRow("plus sign") << QJsonValue("+62") << true;
        QTest::newRow("leading zero") << QJsonValue("062") << true;
        QTest::newRow("61") << QJsonValue("61") << false;
        QTest::newRow("letter after") << QJsonValue("62b") << false;
        QTest::newRow("space before") << QJsonValue(" 62") << false;
        QTest::newRow("letter before") << QJsonValue("b62") << false;
        QTest::newRow("empty") << QJsonValue("") << false;
        QTest::newRow("a number, not text") << QJsonValue(62) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void longPollFollowsTheBuild()
    {
        QFETCH(QJsonValue, build);
        QFETCH(bool, longPoll);
        m_bridge->route("GET", QStringLiteral("/health"), health(7, "e1", build));
        m_bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::json({}));
        auto &remote = client();
        QVERIFY(runToEnd(remote.handshake()).value);
        QCOMPARE(remote.bridgeBuild(), build.isString() ? build.toString() : QString());
        QVERIFY(runToEnd(remote.pollEvents(false)).value);
        QCOMPARE(lastEventsTarget(),
                 longPoll ? QStringLiteral("/events?after=7&compact=1&wait=10") : QStringLiteral("/events?after=7"));
    }

    void handshakeRecordsWhatItLearned()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(9, "e1", "63", "bridge-7"));
        auto &remote = client(QStringLiteral("studio"));
        QString validated;
        remote.validateBridgeIdentity = [&validated](const QString &id) { validated = id; };

        QVERIFY(runToEnd(remote.handshake()).value);
        QCOMPARE(validated, QStringLiteral("bridge-7"));
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QStringLiteral("secret"));
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("endpoint-studio")), m_bridge->endpoint());
        QCOMPARE(remote.bridgeBuild(), QStringLiteral("63"));
        QCOMPARE(remote.bridgeID(), QStringLiteral("bridge-7"));
        QVERIFY(remote.hasHandshake());
        QCOMPARE(remote.serverEventEpoch(), QStringLiteral("e1"));
    }

    // The sentence names the agent really behind the bridge, as "/health" says; an agent on its way up
    // fails as AgentStarting, which a caller can wait out, and nothing else does.
    void anOfflineAgentIsNamed_data()
    {
        QTest::addColumn<QByteArray>("health");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("starting");
        QTest::newRow("simulated, without a state")
            << QByteArray(R"({"online":false,"agent":"simulated","agentReason":"The simulated agent answers: x"})")
            << "The bridge is reachable but its simulated agent is offline." << false;
        QTest::newRow("simulated, starting")
            << QByteArray(R"({"online":false,"agent":"simulated","agentState":"starting",)"
                          R"("agentReason":"The simulated agent answers: x"})")
            << "The bridge is reachable but its simulated agent is still starting." << true;
        QTest::newRow("codex, missing")
            << QByteArray(R"({"online":false,"agent":"codex","agentState":"offline",)"
                          R"("agentReason":"No codex program was found in PATH."})")
            << "The bridge is reachable but its Codex agent is offline. No codex program was found in PATH." << false;
        QTest::newRow("codex, starting") << QByteArray(R"({"online":false,"agent":"codex","agentState":"starting"})")
                                         << "The bridge is reachable but its Codex agent is still starting." << true;
        QTest::newRow("a state it does not know")
            << QByteArray(R"({"online":false,"agent":"codex","agentState":"warming"})")
            << "The bridge is reachable but its Codex agent is offline." << false;
        QTest::newRow("online, as the bridge says, even when the state disagrees")
            << QByteArray(R"({"online":"true","agent":"codex","agentState":"online"})")
            << "The bridge is reachable but its Codex agent is offline." << false;
        QTest::newRow("a bridge that does not say") << QByteArray(R"({"online":false})") << offlineSentence << false;
        QTest::newRow("agent of another type")
            << QByteArray(R"({"online":false,"agent":7,"agentState":"starting"})")
            << "The bridge is reachable but its Codex service is still starting." << true;
    }
    void anOfflineAgentIsNamed()
    {
        QFETCH(QByteArray, health);
        QFETCH(QString, sentence);
        QFETCH(bool, starting);
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::bytes(health));
        auto &remote = client(QStringLiteral("studio"));
        const auto outcome = runToEnd(remote.handshake());
        QVERIFY(outcome.failure);
        QCOMPARE(outcome.failureText(), sentence);
        bool wasStarting = false;
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const AgentStarting &) {
            wasStarting = true;
        } catch (...) {
        }
        QCOMPARE(wasStarting, starting);
        QVERIFY(!remote.hasHandshake());
    }

    void offlineOrUnreadableHealthStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QuillmarError>("failure");
        const QuillmarError offline(QStringLiteral("Quillmar"), 1, offlineSentence);
        // A body that is no JSON object is not read as an empty one: it fails as unreadable.
        const QuillmarError unreadable(
            QStringLiteral("JSON"), 3840,
            QStringLiteral("The data couldn't be read because it isn't in the correct format."));
        QTest::newRow("online as text") << QByteArray(R"({"online":"true","sequence":5})") << offline;
        QTest::newRow("online false") << QByteArray(R"({"online":false})") << offline;
        QTest::newRow("online missing") << QByteArray(R"({"sequence":5})") << offline;
        QTest::newRow("empty object") << QByteArray("{}") << offline;
        QTest::newRow("empty reply") << QByteArray("") << unreadable;
        QTest::newRow("not JSON") << QByteArray("<html>") << unreadable;
        QTest::newRow("JSON of another type") << QByteArray(R"([{"online":true}])") << unreadable;
    }

    void offlineOrUnreadableHealthStoresNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QuillmarError, failure);
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::bytes(body));
        auto &remote = client(QStringLiteral("studio"));
        bool validated = false;
        remote.validateBridgeIdentity = [&validated](const QString &) { validated = true; };

        const auto outcome = runToEnd(remote.handshake());
        QVERIFY(outcome.error);
        QCOMPARE(*outcome.error, failure);
        QVERIFY(!validated);
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QString());
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("endpoint-studio")));
        QCOMPARE(remote.bridgeBuild(), QStringLiteral("\u2014"));
        QVERIFY(!remote.hasHandshake());
    }

    void refusedIdentityStoresNothing()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(9, "e1", "63", 42));
        auto &remote = client(QStringLiteral("studio"));
        QString validated = QStringLiteral("not called");
        remote.validateBridgeIdentity = [&validated](const QString &id) {
            validated = id;
            throw bridgeError(QStringLiteral("This computer is already paired as another profile."));
        };

        const auto outcome = runToEnd(remote.handshake());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(),
                 QStringLiteral("This computer is already paired as another profile."));
        QCOMPARE(validated, QString()); // an identity that is not text is checked as empty
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QString());
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("endpoint-studio")));
        QCOMPARE(remote.bridgeBuild(), QStringLiteral("\u2014"));
        QCOMPARE(remote.cursor(), 0);
    }

    void failedTokenSaveStoresNothingFurther()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(9, "e1", "63"));
        auto &remote = client(QStringLiteral("studio"));
        blockSecretStoreFolder();

        const auto outcome = runToEnd(remote.handshake());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), QStringLiteral("Quillmar Secret Store"));
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("endpoint-studio")));
        QCOMPARE(remote.bridgeBuild(), QStringLiteral("\u2014"));
        QVERIFY(!remote.hasHandshake());
        QCOMPARE(remote.cursor(), 0);
    }

    void aTokenThatCannotBeSavedIsToldAndRetriedAfterABackOff()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(9, "e1", "63"));
        auto &remote = client(QStringLiteral("studio"));
        auto delays = std::make_shared<QList<int>>();
        remote.connectionDelay = [delays](int attempt) {
            delays->append(attempt);
            return 3600.0;
        };
        blockSecretStoreFolder();

        const auto failure = failureOf(remote.connectionDriver()->start());
        QVERIFY(failure.contains(QStringLiteral("Free some disk space")));
        QVERIFY(remote.connectionMessage().endsWith(failure));
        // The loop waits out its back-off instead of asking again at once.
        QTRY_COMPARE(*delays, QList<int>{1});
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), 1);
    }

    void aLockedKeyringStillCompletesTheHandshake()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(9, "e1", "63"));
        auto keyring = std::make_unique<FakeKeyring>();
        keyring->state->locked = true;
        SecretStore::replaceShared(std::make_unique<KeyringSecretStore>(
            std::move(keyring), std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder())));
        auto &remote = client(QStringLiteral("studio"));

        QVERIFY(runToEnd(remote.handshake()).value);
        QVERIFY(remote.hasHandshake());
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QStringLiteral("secret"));
        QVERIFY(describeSecretStorage().contains(FileSecretStore::defaultFolder()));
    }

    void directPollAcceptsOnlyJSONWithStatus200_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: applied
        QTest::newRow("a JSON object") << 200 << QByteArray(R"({"cursor":7})") << "";
        QTest::newRow("no content") << 204 << QByteArray() << "The bridge sent a response the client cannot use.";
        QTest::newRow("created") << 201 << QByteArray(R"({"cursor":9})")
                                 << "The bridge sent a response the client cannot use.";
        QTest::newRow("refused, the bridge's text is not read")
            << 401 << QByteArray(R"({"error":"Pair again."})") << "The bridge sent a response the client cannot use.";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << "The data couldn't be read because it isn't in the correct format.";
        QTest::newRow("JSON of another type")
            << 200 << QByteArray("[1]") << "The data couldn't be read because it isn't in the correct format.";
        QTest::newRow("empty body") << 200 << QByteArray()
                                    << "The data couldn't be read because it isn't in the correct format.";
    }

    void directPollAcceptsOnlyJSONWithStatus200()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        m_bridge->route("GET", QStringLiteral("/health"), health(5, "e1"));
        m_bridge->routeOnce("GET", QStringLiteral("/events"),
                            FakeBridge::Reply::json({{"cursor", 6}, {"pending", QJsonArray{QJsonObject{{"id", 1}}}}}));
        FakeBridge::Reply reply;
        reply.status = status;
        reply.body = body;
        m_bridge->route("GET", QStringLiteral("/events"), reply);
        auto &remote = client();
        QVERIFY(runToEnd(remote.handshake()).value);
        QVERIFY(runToEnd(remote.pollEvents(true)).value);

        const auto outcome = runToEnd(remote.pollEvents(false));
        if (failure.isEmpty()) {
            QVERIFY(outcome.value);
            QVERIFY(remote.approvals().pending().isEmpty());
            return;
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(), failure);
        // A failed poll changes nothing.
        QCOMPARE(remote.cursor(), 6);
        QCOMPARE(remote.approvals().pending().size(), 1);
    }

    void replyCursorAndPending()
    {
        Remote remote(QStringLiteral("pairing"));
        QSignalSpy pendingChanges(&remote.approvals(), &ApprovalsState::pendingChanged);
        remote.applyEventsReply(object(R"({"cursor":40,"pending":[{"id":1},{"id":"b"}]})"));
        QCOMPARE(remote.cursor(), 40);
        QCOMPARE(remote.approvals().pending().size(), 2);

        remote.applyEventsReply(object(R"({"pending":[{"id":1},{"id":"b"}]})"));
        QCOMPARE(remote.cursor(), 40); // no cursor keeps the cursor
        QCOMPARE(pendingChanges.size(), 1);

        remote.applyEventsReply(object(R"({"cursor":"41","pending":[{"id":1},"x"]})"));
        QCOMPARE(remote.cursor(), 40);                   // a cursor of another type is no cursor
        QVERIFY(remote.approvals().pending().isEmpty()); // a list with a non-object is no list

        remote.applyEventsReply(object(R"({"cursor":1e30,"pending":[{"id":2}]})"));
        QCOMPARE(remote.cursor(), 40); // out of range is no cursor
        remote.applyEventsReply(object("{}"));
        QVERIFY(remote.approvals().pending().isEmpty());
    }

    void cancelledReplyAppliesNothing()
    {
        Remote remote(QStringLiteral("pairing"));
        CancellationToken cancelled;
        cancelled.cancel();
        QVERIFY_THROWS_EXCEPTION(CancellationError,
                                 remote.applyEventsReply(object(R"({"cursor":9,"pending":[{"id":1}]})"), cancelled));
        QCOMPARE(remote.cursor(), 0);
        QVERIFY(remote.approvals().pending().isEmpty());
    }

    void outgoingProjectRequestsChangeOnlyWhenTheirContentDoes()
    {
        m_bridge->route("GET", QStringLiteral("/health"), health(1, "e1", "62", "bridge-9"));
        auto &remote = client();
        QVERIFY(runToEnd(remote.handshake()).value);
        const auto key = QStringLiteral("project-outgoing-bridge-9");
        QSignalSpy changes(&remote.projects(), &ProjectsState::outgoingProjectRequestsChanged);
        QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);

        remote.applyEventsReply(object(R"({"outgoingProjectRequests":[{"id":"r1","project":"p","to":"b2"}]})"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(remote.projects().outgoingProjectRequests().size(), 1);
        QCOMPARE(UserDefaults::standard().data(key),
                 std::optional<QByteArray>(R"([{"id":"r1","project":"p","to":"b2"}])"));
        const auto writesAfterFirst = writes.count();

        // Same content in another key order.
        remote.applyEventsReply(object(R"({"outgoingProjectRequests":[{"to":"b2","project":"p","id":"r1"}]})"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(writes.count(), writesAfterFirst);

        remote.applyEventsReply(object("{}"));
        QCOMPARE(changes.size(), 2);
        QVERIFY(remote.projects().outgoingProjectRequests().isEmpty());
        QCOMPARE(UserDefaults::standard().data(key), std::optional<QByteArray>("[]"));
    }

    void outgoingProjectRequestsAreNotStoredWithoutIdentity()
    {
        Remote remote(QStringLiteral("pairing"));
        remote.applyEventsReply(object(R"({"outgoingProjectRequests":[{"id":"r1"}]})"));
        QCOMPARE(remote.projects().outgoingProjectRequests().size(), 1);
        for (const auto &key : UserDefaults::standard().keys())
            QVERIFY2(!key.startsWith(QStringLiteral("project-outgoing-")), qPrintable(key));
    }

    void projectsRefreshAtMostOncePerMinute()
    {
        m_bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({{"projects", QJsonArray()}}));
        auto &remote = client();
        remote.applyEventsReply({});
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/projects")), 1);
        QTRY_VERIFY(remote.projects().projectRefreshTask().isFinished());
        QVERIFY(remote.projects().lastProjectRefresh().isValid());
        remote.applyEventsReply({});
        remote.applyEventsReply({});

        // A minute later the next reply loads again.
        remote.projects().setLastProjectRefresh(QDateTime::currentDateTimeUtc().addSecs(-61));
        remote.applyEventsReply({});
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/projects")), 2);
    }

    void failedProjectRefreshIsRetriedWithTheNextReply()
    {
        FakeBridge::Reply slow = FakeBridge::Reply::error(500, QStringLiteral("Busy."));
        slow.hold = true;
        m_bridge->route("GET", QStringLiteral("/projects"), slow);
        auto &remote = client();
        remote.applyEventsReply({});
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/projects")), 1);
        // While one refresh runs, no second one starts.
        remote.applyEventsReply({});
        QVERIFY(!remote.projects().projectRefreshTask().isFinished());
        m_bridge->release();
        QTRY_VERIFY(remote.projects().projectRefreshTask().isFinished());
        QVERIFY(!remote.projects().lastProjectRefresh().isValid());

        remote.applyEventsReply({});
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/projects")), 2);
    }

    void gapStartsARecovery()
    {
        m_bridge->route("GET", QStringLiteral("/chat-approvals"), FakeBridge::Reply::json({{"threads", QJsonArray()}}));
        m_bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({}));
        auto &remote = client();
        remote.projects().setLastProjectRefresh(QDateTime::currentDateTimeUtc());
        remote.applyEventsReply(object(R"({"gap":1})")); // only the Boolean counts
        remote.applyEventsReply(object(R"({"gap":true})"));
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/chat-approvals")), 1);
        remote.applyEventsReply(object(R"({"gap":true})"));
        QTRY_COMPARE(m_bridge->count(QStringLiteral("/chat-approvals")), 2);
    }

    void aGapWhileARecoveryRunsIsOwedNotRunBesideIt_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("gapAfter");
        QTest::addColumn<int>("passes");
        QTest::newRow("nothing: one more pass") << QString() << false << 2;
        QTest::newRow("a reset drops the owed pass") << QStringLiteral("reset") << false << 1;
        QTest::newRow("a reconnect drops the owed pass") << QStringLiteral("reconnect") << false << 1;
        QTest::newRow("a gap after the reset waits its turn") << QStringLiteral("reset") << true << 2;
    }

    void aGapWhileARecoveryRunsIsOwedNotRunBesideIt()
    {
        QFETCH(QString, between);
        QFETCH(bool, gapAfter);
        QFETCH(int, passes);
        auto approvals = FakeBridge::Reply::json({{"threads", QJsonArray()}});
        approvals.hold = true;
        m_bridge->route("GET", QStringLiteral("/chat-approvals"), approvals);
        m_bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::json({}));
        auto &remote = client();
        remote.projects().setLastProjectRefresh(QDateTime::currentDateTimeUtc());
        const auto asked = [&] { return m_bridge->count(QStringLiteral("/chat-approvals")); };

        remote.applyEventsReply(object(R"({"gap":true})"));
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        remote.applyEventsReply(object(R"({"gap":true})"));
        remote.applyEventsReply(object(R"({"gap":true})"));
        if (between == QLatin1String("reset"))
            remote.resetConnection();
        else if (between == QLatin1String("reconnect"))
            remote.reconnect();
        if (gapAfter)
            remote.applyEventsReply(object(R"({"gap":true})"));
        QCOMPARE(asked(), 1);

        m_bridge->release();
        if (passes == 2) {
            QTRY_COMPARE(m_bridge->heldCount(), 1);
            m_bridge->release();
        }
        QTRY_VERIFY(remote.gapRecovery().isFinished());
        QCOMPARE(asked(), passes);
    }

    void relayPollPathAndPause()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        auto *relay = transport.get();
        int polls = 0;
        transport->answer = [&polls](const FakeCloudTransport::Call &call) -> CloudBridgeReply {
            if (call.path == QLatin1String("/health"))
                return {R"({"online":true,"sequence":30,"eventEpoch":"e","build":"70"})", 200};
            if (call.path.startsWith(QLatin1String("/events")))
                return {QByteArray(R"({"cursor":)") + QByteArray::number(31 + polls++) + "}", 200};
            return {"{}", 200};
        };
        CloudBridgeTransport::replaceShared(std::move(transport));
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint(QStringLiteral("icloud://6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        remote.relayPollPause = 0.3;
        ManualClock clock;
        remote.eventPollTiming.clock = &clock;

        QVERIFY(runToEnd(remote.handshake()).value);
        // The reply is applied after its pause.
        const auto poll = startTask(remote.pollEvents(true));
        QTRY_COMPARE(clock.sleeping(), 1);
        QCOMPARE(clock.asked(), QList<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
        QCOMPARE(remote.cursor(), 30);
        clock.advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(poll->finished);
        QVERIFY(poll->value);
        QCOMPARE(remote.cursor(), 31);
        const auto next = startTask(remote.pollEvents(false));
        QTRY_COMPARE(clock.sleeping(), 1);
        clock.advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(next->finished);
        QVERIFY(next->value);
        QCOMPARE(remote.cursor(), 32);

        QCOMPARE(relay->callsTo(QStringLiteral("/health")).value(0).timeout, 110.0);
        const auto events = relay->callsTo(QStringLiteral("/events"));
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].path, QStringLiteral("/events?after=30&snapshot=1&compact=1&wait=0"));
        QCOMPARE(events[1].path, QStringLiteral("/events?after=31&compact=1&wait=0"));
    }

    void relayPollWithoutConsentFails()
    {
        auto transport = std::make_unique<FakeCloudTransport>();
        const auto calls = transport->calls;
        CloudBridgeTransport::replaceShared(std::move(transport));
        Remote remote(QStringLiteral("pairing"));
        remote.setEndpoint(QStringLiteral("icloud://6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        const auto outcome = runToEnd(remote.pollEvents(true));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->localizedDescription(),
                 QStringLiteral("Review and enable the relay connection in Bridges first."));
        QVERIFY(calls->isEmpty());
    }

    void connectionMessages()
    {
        using State = BridgeConnectionDriver::State;
        Remote remote(QStringLiteral("pairing"));

        remote.connectionStateChanged(State::connecting());
        QCOMPARE(remote.connectionMessage(), QStringLiteral("Connecting to this computer\u2026"));
        QVERIFY(remote.connectionWorking());
        QVERIFY(!remote.connected());

        remote.connectionStateChanged(State::connected());
        QCOMPARE(remote.connectionMessage(), QString());
        QVERIFY(remote.connected());
        QVERIFY(!remote.connectionWorking());

        remote.connectionStateChanged(State::reconnecting(QStringLiteral("Could not connect to the server.")));
        QCOMPARE(remote.connectionMessage(), QStringLiteral("This computer is offline or unavailable. Retrying "
                                                            "automatically. Could not connect to the server."));
        QVERIFY(!remote.connected());
        QVERIFY(!remote.connectionWorking());

        remote.connectionStateChanged(State::disconnected());
        QCOMPARE(remote.connectionMessage(), QStringLiteral("Disconnected from this computer."));
        QVERIFY(!remote.connected());
    }
};

QUILLMAR_TEST(HandshakeTest)
#include "HandshakeTest.moc"
