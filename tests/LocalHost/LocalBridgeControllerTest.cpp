#include "LocalHostFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>

using namespace LocalHostFixtures;

namespace {
const QString tokenName = QStringLiteral(".state/pairing-token");
const QString busyText = QStringLiteral("The bridge is working or has pending requests. Stopping it now may interrupt "
                                        "that work. Queued requests are kept.");
const QString otherServiceText = QStringLiteral("Another service is using the bridge port. It has not been stopped.");
const QString authenticationText = QStringLiteral(
    "Could not authenticate this computer’s bridge. Choose Install / update bridge to repair its installation.");
} // namespace

class LocalBridgeControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> m_bridge;

    std::unique_ptr<LocalBridgeController> controllerOnFake(ControllerSetup setup = {})
    {
        setup.port = m_bridge->port();
        return makeController(std::move(setup));
    }

    void writeToken(const QByteArray &token) { QVERIFY(writeFile(testLayout().stateFilePath(tokenName), token)); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_bridge = std::make_unique<FakeBridge>();
    }

    void cleanup() { m_bridge.reset(); }

    // The launched bridge finds a codex that the user installed without root: the user's own bin folders
    // come first in its PATH, and QUILLMAR_CODEX passes through.
    void theBridgeSeesTheUsersOwnPrograms()
    {
        const auto home = TestEnvironment::current()->home();
        for (const auto *folder : {"/.local/bin", "/bin", "/npm-prefix/bin", "/.npm-global/bin"})
            QVERIFY(QDir().mkpath(home + QLatin1String(folder)));
        QVERIFY(writeFile(home + QStringLiteral("/.npmrc"), "color=false\nprefix = \"~/npm-prefix\"\n"));
        QProcessEnvironment base;
        base.insert(QStringLiteral("HOME"), home);
        base.insert(QStringLiteral("PATH"), QStringLiteral("/session/bin"));
        base.insert(QStringLiteral("QUILLMAR_CODEX"), QStringLiteral("/opt/codex/bin/codex"));

        const auto environment = LocalBridgeController::bridgeEnvironment(base, 4567);
        QCOMPARE(environment.value(QStringLiteral("PATH")).split(QLatin1Char(':')),
                 (QStringList{home + "/.local/bin", home + "/bin", home + "/npm-prefix/bin", home + "/.npm-global/bin",
                              "/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"}));
        QCOMPARE(environment.value(QStringLiteral("QUILLMAR_CODEX")), QStringLiteral("/opt/codex/bin/codex"));
        QCOMPARE(environment.value(QStringLiteral("QUILLMAR_BRIDGE_PORT")), QStringLiteral("4567"));
        QVERIFY(environment.contains(QStringLiteral("QUILLMAR_APP_EXECUTABLE")));

        // Folders that do not exist are left out.
        base.insert(QStringLiteral("HOME"), home + QStringLiteral("/nobody"));
        QCOMPARE(LocalBridgeController::userBinFolders(base), QStringList());
    }

    void startsCheckingWithNothingKnown()
    {
        auto controller = controllerOnFake();
        QCOMPARE(controller->message(), QStringLiteral("Checking this computer’s bridge…"));
        QVERIFY(!controller->running() && !controller->working() && !controller->stopping());
        QVERIFY(controller->version().isEmpty() && controller->bridgeID().isEmpty() && controller->error().isEmpty());
        QCOMPARE(controller->endpoint(), m_bridge->endpoint());
    }

    void statusFollowsTheHealthReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("bridgeID");

        const auto json = [](const QJsonObject &object) { return QJsonDocument(object).toJson(); };
        const auto unavailable = QStringLiteral("Status unavailable");

        QTest::newRow("this product's bridge")
            << 200 << json(healthReply(QStringLiteral("62"))) << true
            << QStringLiteral("Running on this computer · build 62") << QString() << QStringLiteral("bridge-1");
        QTest::newRow("no build ends in a blank")
            << 200 << QByteArray(R"({"name": "Quillmar", "build": 62})") << true
            << QStringLiteral("Running on this computer · build ") << QString() << QString();
        QTest::newRow("another service") << 200 << QByteArray(R"({"name": "Other"})") << false << unavailable
                                         << otherServiceText << QString();
        QTest::newRow("a body that is not JSON")
            << 200 << QByteArray("<html>hello</html>") << false << unavailable << otherServiceText << QString();
        QTest::newRow("another success status")
            << 204 << QByteArray() << false << unavailable
            << QStringLiteral("Could not control this computer’s bridge.") << QString();
        QTest::newRow("wrong token") << 401 << QByteArray("{}") << false << unavailable << authenticationText
                                     << QString();
        QTest::newRow("busy") << 409 << QByteArray("{}") << false << unavailable << busyText << QString();
        QTest::newRow("an error with its own text") << 500 << QByteArray(R"({"error": "The agent crashed."})") << false
                                                    << unavailable << QStringLiteral("The agent crashed.") << QString();
        QTest::newRow("an error text that is no text")
            << 500 << QByteArray(R"({"error": 12})") << false << unavailable
            << QStringLiteral("Could not control this computer’s bridge.") << QString();
        QTest::newRow("a redirect is not followed")
            << 302 << QByteArray("{}") << false << unavailable
            << QStringLiteral("The bridge redirected this request to another address. Redirects are not followed, so "
                              "that the pairing token goes to no one else; check the bridge address.")
            << QString();
    }

    void statusFollowsTheHealthReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, running);
        QFETCH(QString, message);
        QFETCH(QString, error);
        QFETCH(QString, bridgeID);

        FakeBridge::Reply reply;
        reply.status = status;
        reply.body = body;
        if (status == 302)
            reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:9/health")));
        m_bridge->route("GET", QStringLiteral("/health"), reply);
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(controller->running(), running);
        QCOMPARE(controller->message(), message);
        QCOMPARE(controller->error(), error);
        QCOMPARE(controller->bridgeID(), bridgeID);
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), 1);
    }

    void noBridgeListeningReadsAsStopped_data()
    {
        QTest::addColumn<bool>("manuallyStopped");
        QTest::addColumn<QString>("message");
        // Gone without a stop by the user: it crashed or was ended, and is started again.
        QTest::newRow("ended by itself") << false << QStringLiteral("Stopped unexpectedly · starting it again…");
        QTest::newRow("stopped by hand") << true << QStringLiteral("Stopped · press Start to resume");
    }

    void noBridgeListeningReadsAsStopped()
    {
        QFETCH(bool, manuallyStopped);
        QFETCH(QString, message);
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply()));
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QVERIFY(controller->running());
        QCOMPARE(controller->bridgeID(), QStringLiteral("bridge-1"));

        UserDefaults::standard().setBool(QLatin1String(LocalBridgeController::manuallyStoppedKey), manuallyStopped);
        m_bridge->stop();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QVERIFY(!controller->running());
        QCOMPARE(controller->message(), message);
        QVERIFY(controller->error().isEmpty());
        QVERIFY(controller->version().isEmpty());
        QVERIFY(controller->bridgeID().isEmpty());
    }

    void aDroppedConnectionMeansNoBridge()
    {
        FakeBridge::Reply dropped;
        dropped.dropConnection = true;
        m_bridge->route("GET", QStringLiteral("/health"), dropped);
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(controller->message(), QStringLiteral("Stopped"));
    }

    void aBridgeThatDoesNotAnswerInTimeLeavesTheStatusUnavailable()
    {
        FakeBridge::Reply held;
        held.hold = true;
        m_bridge->route("GET", QStringLiteral("/health"), held);
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(controller->message(), QStringLiteral("Status unavailable"));
        QCOMPARE(controller->error(), QStringLiteral("The request timed out."));
    }

    void theTokenIsReadForEveryRequestAndKeptWhenTheFileGoes()
    {
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply()));
        auto controller = controllerOnFake();
        const auto lastAuthorization = [this] { return m_bridge->requests().last().header("authorization"); };

        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(lastAuthorization(), QByteArray("Bearer"));

        writeToken("  first-token \n");
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(lastAuthorization(), QByteArray("Bearer first-token"));

        writeToken("second-token\n");
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(lastAuthorization(), QByteArray("Bearer second-token"));

        writeToken(" \n");
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(lastAuthorization(), QByteArray("Bearer second-token"));

        QVERIFY(QFile::remove(testLayout().stateFilePath(tokenName)));
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(lastAuthorization(), QByteArray("Bearer second-token"));
    }

    void withoutATokenAnAuthenticationRefusalShowsAsUnavailable()
    {
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(401, QStringLiteral("No.")));
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(m_bridge->requests().last().header("authorization"), QByteArray("Bearer"));
        QCOMPARE(controller->message(), QStringLiteral("Status unavailable"));
        QCOMPARE(controller->error(), authenticationText);
    }

    void requestsCarryTheirBodyAsJson()
    {
        writeToken("secret");
        m_bridge->route("POST", QStringLiteral("/rpc"), FakeBridge::Reply::json({{QStringLiteral("ok"), true}}));
        auto controller = controllerOnFake();
        const auto done = finish(
            controller->request(QStringLiteral("/rpc"), QJsonObject{{QStringLiteral("method"), QStringLiteral("x")}}));
        QVERIFY(!done.failure);
        QCOMPARE(done.value->value(QStringLiteral("ok")).toBool(), true);
        const auto sent = m_bridge->requests(QStringLiteral("/rpc")).value(0);
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.json().value(QStringLiteral("method")).toString(), QStringLiteral("x"));
    }

    void aPortHeldByAnotherUserGetsNothing()
    {
        writeToken("secret");
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply()));
        ControllerSetup setup;
        setup.portOwner = [](quint16) { return LoopbackOwnership::SomeoneElse; };
        auto controller = controllerOnFake(std::move(setup));
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(m_bridge->requests().size(), 0);
        QCOMPARE(controller->message(), QStringLiteral("Status unavailable"));
        QVERIFY(controller->error().startsWith(QStringLiteral("Another program holds the bridge port")));
    }

    void aReplyThatIsNotHttpIsNotTheBridge()
    {
        ControllerSetup setup;
        setup.portOwner = [](quint16) { return LoopbackOwnership::Ours; };
        setup.transport = [](LocalBridgeRequest) -> QCoro::Task<LocalBridgeResponse> {
            co_return LocalBridgeResponse{false, 0, {}};
        };
        auto controller = controllerOnFake(std::move(setup));
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(controller->error(), QStringLiteral("Could not identify the local bridge."));
    }

    void aRefreshThatAnActionOvertookIsDropped()
    {
        FakeBridge::Reply held;
        held.hold = true;
        m_bridge->routeOnce("GET", QStringLiteral("/health"), held);
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply()));
        auto controller = controllerOnFake();

        const auto refresh = startTask(controller->refreshStatus());
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        // An unknown action still probes, then fails: its texts must survive the late refresh.
        QVERIFY(!finish(controller->perform(QStringLiteral("Start"), false, true)).failureText().isEmpty());
        QCOMPARE(controller->message(), QStringLiteral("Bridge is still running"));
        m_bridge->release();
        QTRY_VERIFY(refresh->finished);
        QCOMPARE(controller->message(), QStringLiteral("Bridge is still running"));
        QCOMPARE(controller->error(), QStringLiteral("Unknown bridge action"));
    }

    void refreshDoesNothingWhileAnActionRuns()
    {
        FakeBridge::Reply held;
        held.hold = true;
        m_bridge->route("GET", QStringLiteral("/health"), held);
        auto controller = controllerOnFake();
        const auto perform = startTask(controller->perform(QStringLiteral("start"), false, true));
        QTRY_COMPARE(m_bridge->heldCount(), 1);
        QVERIFY(controller->working());
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QCOMPARE(m_bridge->count(QStringLiteral("/health")), 1);
        QCOMPARE(controller->message(), QStringLiteral("Checking this computer’s bridge…"));
        m_bridge->stop();
        QTRY_VERIFY_WITH_TIMEOUT(perform->finished, 20000);
    }

    void theStatusLoopRefreshesByItself()
    {
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply(QStringLiteral("7"))));
        LocalBridgeController::Options options;
        options.preferences = &UserDefaults::standard();
        options.port = m_bridge->port();
        options.layout = testLayout();
        auto controller = std::make_unique<LocalBridgeController>(std::move(options));
        QTRY_COMPARE(controller->message(), QStringLiteral("Running on this computer · build 7"));
        // It only reads: no setting is written.
        QVERIFY(!UserDefaults::standard().contains(QLatin1String(LocalBridgeController::manuallyStoppedKey)));
        controller.reset();
    }

    void stoppingEndsWhenTheProcessIsGone()
    {
        // A stop whose wait gave up leaves `stopping` with the bridge's process to follow.
        m_bridge->route("GET", QStringLiteral("/health"), [](const FakeBridge::Request &) {
            auto reply = healthReply();
            reply.insert(QStringLiteral("bridgePid"), qint64(::getpid()));
            return FakeBridge::Reply::json(reply);
        });
        m_bridge->route("POST", QStringLiteral("/shutdown"), FakeBridge::Reply::json({}));
        bool alive = true;
        ControllerSetup setup;
        setup.processAlive = [&alive](const BridgeProcess &) { return alive; };
        auto controller = controllerOnFake(std::move(setup));
        const auto done = finish(controller->perform(QStringLiteral("stop"), true, true));
        QCOMPARE(done.failureText(),
                 QStringLiteral("The bridge is still shutting down. Wait and refresh before starting another copy."));
        QVERIFY(controller->stopping());
        QCOMPARE(controller->stoppingProcess()->pid, qint32(::getpid()));

        // The bridge stops answering while its process lives on: still finishing.
        m_bridge->stop();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QVERIFY(controller->stopping());
        QCOMPARE(controller->message(), QStringLiteral("Bridge is finishing shutdown…"));

        alive = false;
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QVERIFY(!controller->stopping());
        QVERIFY(!controller->stoppingProcess());
        QCOMPARE(controller->message(), QStringLiteral("Stopped · press Start to resume"));
    }

    void stoppingEndsWhenNoBridgeAnswersAndNoProcessIsKnown()
    {
        m_bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply()));
        m_bridge->route("POST", QStringLiteral("/shutdown"), FakeBridge::Reply::json({}));
        auto controller = controllerOnFake();
        QVERIFY(!finish(controller->perform(QStringLiteral("stop"), true, true)).failureText().isEmpty());
        QVERIFY(controller->stopping());
        QVERIFY(!controller->stoppingProcess());

        m_bridge->stop();
        QVERIFY(!finish(controller->refreshStatus()).failure);
        QVERIFY(!controller->stopping());
        QCOMPARE(controller->message(), QStringLiteral("Stopped · press Start to resume"));
    }
};

QUILLMAR_TEST(LocalBridgeControllerTest)
#include "LocalBridgeControllerTest.moc"
