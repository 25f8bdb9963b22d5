#include "BridgeClient/Remote.h"
#include "Fleet/BridgeFleet.h"
#include "Kit/Theme.h"
#include "LocalHost/BridgeInstaller.h"
#include "LocalHost/BridgeSetupView.h"
#include "LocalHost/FleetLocalBridge.h"
#include "LocalHost/HostFolder.h"
#include "LocalHost/LocalBridgeControls.h"
#include "LocalHost/LocalBridgeControlsModel.h"
#include "LocalHostFixtures.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <signal.h>
#include <sys/stat.h>

using namespace LocalHostFixtures;

namespace {
// Waits on real bridge processes: an install, a start and a pairing take seconds alone, and ten times
// that on a machine busy with sanitized tests.
constexpr int processBound = 240000;
const QString resources = QStringLiteral(QUILLMAR_RESOURCES_DIR);
const QString runningLine = QStringLiteral(
    "The local bridge is running. Existing bridge processes load updated files after five idle minutes.");

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

// The real installer script installs the stand-in bridge into a temporary host folder; the controller
// starts, stops and restarts it on a free port.
class LocalBridgeEndToEndTest : public QObject
{
    Q_OBJECT

    quint16 m_port = 0;
    std::unique_ptr<LocalBridgeController> m_controller;
    QList<BridgeProcess> m_launched;
    ManualClock m_clock;

    QCoro::Task<QJsonObject> rpc(const QString &method, const QJsonObject &params)
    {
        return m_controller->request(QStringLiteral("/rpc"), QJsonObject{{QStringLiteral("method"), method},
                                                                         {QStringLiteral("params"), params}});
    }

    std::optional<QJsonObject> health() { return finish(m_controller->health()).value.value_or(std::nullopt); }

    void stopEverything()
    {
        for (const auto &process : std::exchange(m_launched, {})) {
            if (!isBridgeProcessAlive(process))
                continue;
            ::kill(process.pid, SIGTERM);
            if (!QTest::qWaitFor([&process] { return !isBridgeProcessAlive(process); }, 15000))
                ::kill(process.pid, SIGKILL);
        }
    }

    // Installs the bridge with the real script and starts it; returns its pairing token.
    QString install()
    {
        BridgeInstaller installer;
        installer.setResourceFolder(resources);
        installer.setController(m_controller.get());
        installer.setDeveloperFolders({});
        [&] { QVERIFY(!finish(installer.install()).failure); }();
        [&] { QVERIFY2(m_controller->running(), qPrintable(installer.message())); }();
        // A client that meets the agent still starting waits out its long pause; these tests connect once it is up.
        const auto agentOnline = [this] {
            const auto health = finish(m_controller->request(QStringLiteral("/health")));
            return health.value && health.value->value(QStringLiteral("online")).toBool();
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(agentOnline(), processBound); }();
        return readPairingToken(m_controller->layout()).value_or(QString());
    }

    // A fleet whose first machine is this computer's bridge, retrying a failed connection only after
    // much longer than any of these tests takes.
    std::unique_ptr<BridgeFleet> fleetOfThisBridge(const QString &token)
    {
        auto fleet = std::make_unique<BridgeFleet>();
        auto *client = fleet->session(fleet->profiles().first().id);
        client->connectionDelay = [](int) { return 600.0; };
        client->setEndpoint(m_controller->endpoint());
        client->setToken(token);
        return fleet;
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        if (!QFileInfo::exists(resources + QStringLiteral("/Bridge/launch_bridge.py")))
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this checkout yet.");
        qputenv("QUILLMAR_BRIDGE_AGENT", "simulated");
        m_port = freePort();
        LocalBridgeController::Options options;
        options.preferences = &UserDefaults::standard();
        options.monitoring = false;
        options.port = m_port;
        options.layout = testLayout();
        options.clock = &m_clock;
        options.launcher = [this, layout = testLayout()] {
            const auto pid = LocalBridgeController::launchBridgeProcess(layout, m_port);
            if (const auto process = identifyBridgeProcess(QJsonValue(pid)))
                m_launched.append(*process);
        };
        m_controller = std::make_unique<LocalBridgeController>(std::move(options));
    }

    void cleanup()
    {
        stopEverything();
        m_controller.reset();
        qunsetenv("QUILLMAR_BRIDGE_AGENT");
        qunsetenv("QUILLMAR_SIM_START_GATE");
    }

    // A fresh install on an empty home: the bridge answers before its agent does. The sheet pairs the
    // computer's profile, says that it waits for the agent, and turns to "Installed" once the client
    // connects; an agent that never comes up within the bound ends in the failure sentence.
    void theSetUpSheetWaitsForTheAgentToStart_data()
    {
        QTest::addColumn<bool>("agentComesUp");
        QTest::newRow("the agent comes up") << true;
        QTest::newRow("the agent never comes up") << false;
    }

    void theSetUpSheetWaitsForTheAgentToStart()
    {
        QFETCH(bool, agentComesUp);
        // The simulated agent holds its start until this file exists.
        const auto gate = TestEnvironment::current()->home() + QStringLiteral("/agent-may-start");
        qputenv("QUILLMAR_SIM_START_GATE", QFile::encodeName(gate));
        BridgeFleet fleet;
        auto *client = fleet.session(fleet.profiles().first().id);
        // Only the sheet's own tries connect during the test: the client's back-off is far longer.
        client->connectionDelay = [](int) { return 600.0; };
        ManualClock clock;

        BridgeSetupView sheet;
        auto *installer = sheet.installer();
        installer->setResourceFolder(resources);
        installer->setController(m_controller.get());
        installer->setDeveloperFolders({});
        installer->setClock(&clock);
        installer->setAgentWait(30s, 1s);
        installer->setPairLocalProfile([fleet = QPointer<BridgeFleet>(&fleet)](QString endpoint, QString token) {
            return pairLocalBridge(fleet, endpoint, token);
        });
        sheet.show();
        auto *button = sheet.findChild<QPushButton *>(QStringLiteral("installButton"));
        auto *message = sheet.findChild<QPlainTextEdit *>(QStringLiteral("installerMessage"));
        auto *installed = sheet.findChild<QLabel *>(QStringLiteral("installed"));
        auto *agentNote = sheet.findChild<QLabel *>(QStringLiteral("agentNote"));
        button->click();

        const QString waiting = QStringLiteral("The bridge is installed; waiting for its simulated agent to start…");
        // An install that ends before the wait fails at once, with what the sheet said.
        QTRY_VERIFY_WITH_TIMEOUT(message->toPlainText().endsWith(waiting) || !installer->working(), processBound);
        QVERIFY2(message->toPlainText().endsWith(waiting), qPrintable(message->toPlainText()));
        // Waiting is no failure: nothing amber, nothing installed yet, and the profile is paired.
        QVERIFY(!button->isEnabled());
        QVERIFY(installed->isHidden());
        QVERIFY(message->palette().color(QPalette::Text) != Theme::warningColor());
        QCOMPARE(client->endpoint(), m_controller->endpoint());
        QCOMPARE(client->token(), readPairingToken(m_controller->layout()).value_or(QString()));
        QVERIFY(!client->connected());

        // A try while the agent still holds changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(clock.sleeping() == 1, processBound);
        clock.advance(1s);
        QTRY_VERIFY_WITH_TIMEOUT(clock.sleeping() == 1, processBound);
        QCOMPARE(installer->outcome(), BridgeInstaller::Outcome::None);
        QVERIFY(message->toPlainText().endsWith(waiting));

        if (agentComesUp)
            QVERIFY(writeFile(gate, ""));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (clock.sleeping() > 0)
                    clock.advance(1s);
                return !installer->working();
            }(),
            processBound);
        QVERIFY(button->isEnabled());
        QVERIFY(!message->toPlainText().contains(waiting));
        if (agentComesUp) {
            QCOMPARE(installer->outcome(), BridgeInstaller::Outcome::Installed);
            QVERIFY(message->toPlainText().endsWith(QLatin1Char('\n') + runningLine));
            QVERIFY(installed->isVisible());
            QVERIFY(message->palette().color(QPalette::Text) != Theme::warningColor());
            QVERIFY(client->connected());
            // The sheet names the agent that answers now, not the one that was starting.
            QVERIFY(agentNote->isVisible());
            QCOMPARE(agentNote->text(), m_controller->agentNote());
            QVERIFY2(agentNote->text().startsWith(QStringLiteral("The simulated agent answers")),
                     qPrintable(agentNote->text()));
        } else {
            QCOMPARE(installer->outcome(), BridgeInstaller::Outcome::Failed);
            QVERIFY2(message->toPlainText().endsWith(
                         QStringLiteral("\nInstalled, but could not connect: The bridge is reachable but its simulated "
                                        "agent did not finish starting in time.")),
                     qPrintable(message->toPlainText()));
            QVERIFY(installed->isHidden());
            QCOMPARE(message->palette().color(QPalette::Text), Theme::warningColor());
            QVERIFY(!client->connected());
        }
        client->resetConnection();
    }

    // Start on the controls reconnects this computer's clients at once, not after their pause.
    void startReconnectsThisComputersClients()
    {
        const auto token = install();
        QVERIFY(!token.isEmpty());
        QVERIFY(!finish(m_controller->perform(QStringLiteral("stop"), true, true)).failure);
        auto fleet = fleetOfThisBridge(token);
        auto *client = fleet->session(fleet->profiles().first().id);
        startConnecting(client);
        QTRY_VERIFY_WITH_TIMEOUT(!client->connectionWorking() && !client->connectionMessage().isEmpty(), processBound);
        QVERIFY(!client->connected());

        LocalBridgeControls controls(*m_controller);
        controls.model()->setFleetClients(
            [fleet = QPointer<BridgeFleet>(fleet.get())] { return fleetLocalClients(fleet); });
        controls.show();
        auto *start = controls.findChild<QPushButton *>(QStringLiteral("startButton"));
        QTRY_VERIFY(start->isEnabled());
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), processBound);
        QVERIFY(m_controller->running());
    }

    // A bridge killed while the application runs is said to have stopped unexpectedly, is started again
    // after the back-off, and its clients reconnect at once.
    void aKilledBridgeIsStartedAgain()
    {
        const auto token = install();
        auto fleet = fleetOfThisBridge(token);
        reconnectAfterAutomaticRestarts(*m_controller, *fleet);
        auto *client = fleet->session(fleet->profiles().first().id);
        startConnecting(client);
        QTRY_VERIFY2_WITH_TIMEOUT(client->connected(), qPrintable(client->connectionMessage()), processBound);

        QCOMPARE(m_launched.size(), 1);
        ::kill(m_launched.first().pid, SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!isBridgeProcessAlive(m_launched.first()), processBound);
        QTRY_VERIFY_WITH_TIMEOUT(!client->connected(), processBound);
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QVERIFY(m_controller->stoppedUnexpectedly());
        QCOMPARE(m_controller->message(), QStringLiteral("Stopped unexpectedly · starting it again…"));

        m_clock.advance(std::chrono::seconds(2));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->running(), processBound);
        QCOMPARE(m_launched.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected(), processBound);
    }

    void installStartStopAndRestart()
    {
        // Install: the script copies the bridge and makes its runtime; the controller starts it; the
        // fleet's pairing gets the token the bridge keeps.
        BridgeInstaller installer;
        installer.setResourceFolder(resources);
        installer.setController(m_controller.get());
        installer.setDeveloperFolders({});
        const auto pairings = std::make_shared<QList<QPair<QString, QString>>>();
        installer.setPairLocalProfile([pairings](QString endpoint, QString token) -> QCoro::Task<LocalPairingOutcome> {
            pairings->append({endpoint, token});
            co_return LocalPairingOutcome::Connected;
        });
        QVERIFY(!finish(installer.install()).failure);
        QVERIFY2(installer.message().endsWith(QLatin1Char('\n') + runningLine), qPrintable(installer.message()));

        const auto &layout = m_controller->layout();
        QVERIFY(QFileInfo::exists(layout.home + QStringLiteral("/.venv/bin/python")));
        QVERIFY(QFileInfo::exists(layout.home + QStringLiteral("/Bridge/launch_bridge.py")));
        const auto tokenPath = layout.stateFilePath(QStringLiteral(".state/pairing-token"));
        QFile tokenFile(tokenPath);
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const auto token = QString::fromUtf8(tokenFile.readAll()).trimmed();
        QVERIFY(!token.isEmpty());
        QCOMPARE(modeOf(tokenPath), 0600);
        QCOMPARE(modeOf(QFileInfo(tokenPath).absolutePath()), 0700);
        QVERIFY(QFileInfo::exists(layout.home + QStringLiteral("/.state/runtime-owner.json")));
        QVERIFY(!installer.message().contains(token));
        QCOMPARE(*pairings, (QList<QPair<QString, QString>>{{m_controller->endpoint(), token}}));

        QVERIFY(m_controller->running());
        QVERIFY(m_controller->message().startsWith(QStringLiteral("Running on this computer · build ")));
        QCOMPARE(m_launched.size(), 1);
        const auto first = health();
        QVERIFY(first);
        QCOMPARE(first->value(QStringLiteral("bridgePid")).toInteger(), m_launched.first().pid);
        QCOMPARE(m_controller->bridgeID(), first->value(QStringLiteral("bridgeID")).toString());

        // A question waiting for an answer makes the bridge busy: a plain stop is refused.
        const auto thread =
            finish(rpc(QStringLiteral("thread/start"), {{QStringLiteral("cwd"), TestEnvironment::current()->home()}}));
        QVERIFY2(!thread.failure, qPrintable(thread.failureText()));
        const auto threadID = thread.value->value(QStringLiteral("thread")).toObject().value(QStringLiteral("id"));
        const QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                           {QStringLiteral("text"), QStringLiteral("Please ask me something.")}}};
        QVERIFY(!finish(rpc(QStringLiteral("turn/start"),
                            {{QStringLiteral("threadId"), threadID}, {QStringLiteral("input"), input}}))
                     .failure);
        QTRY_VERIFY_WITH_TIMEOUT(!finish(m_controller->request(QStringLiteral("/events?snapshot=1")))
                                      .value.value_or(QJsonObject())
                                      .value(QStringLiteral("pending"))
                                      .toArray()
                                      .isEmpty(),
                                 15000);
        const auto refused = finish(m_controller->perform(QStringLiteral("stop"), false, true));
        QVERIFY(failedWith<LocalBridgeBusy>(refused.failure));
        QCOMPARE(m_controller->message(), QStringLiteral("Bridge is still running"));
        QVERIFY(health());

        // Forced, it stops, and its process ends.
        const auto stopped = finish(m_controller->perform(QStringLiteral("stop"), true, true));
        QVERIFY2(!stopped.failure, qPrintable(stopped.failureText()));
        QCOMPARE(m_controller->message(), QStringLiteral("Stopped · press Start to resume"));
        QVERIFY(!m_controller->running());
        QTRY_VERIFY_WITH_TIMEOUT(!isBridgeProcessAlive(m_launched.first()), processBound);
        QVERIFY(!health());
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QCOMPARE(m_controller->message(), QStringLiteral("Stopped · press Start to resume"));

        // The automatic start leaves it stopped; the user's start brings it back.
        QVERIFY(!finish(m_controller->perform(QStringLiteral("start"), false, false)).failure);
        QCOMPARE(m_launched.size(), 1);
        const auto started = finish(m_controller->perform(QStringLiteral("start"), false, true));
        QVERIFY2(!started.failure, qPrintable(started.failureText()));
        QVERIFY(m_controller->running());
        QCOMPARE(m_launched.size(), 2);

        // An idle bridge restarts without force into a new process.
        const auto restarted = finish(m_controller->perform(QStringLiteral("restart"), false, true));
        QVERIFY2(!restarted.failure, qPrintable(restarted.failureText()));
        QCOMPARE(m_launched.size(), 3);
        QVERIFY(!isBridgeProcessAlive(m_launched.at(1)));
        const auto last = health();
        QVERIFY(last);
        QCOMPARE(last->value(QStringLiteral("bridgePid")).toInteger(), m_launched.at(2).pid);
        QVERIFY(!UserDefaults::standard().boolFor(QLatin1String(LocalBridgeController::manuallyStoppedKey)));

        // Installing again updates the files, keeps the token and the running bridge.
        QVERIFY(!finish(installer.install()).failure);
        QVERIFY2(installer.message().endsWith(QLatin1Char('\n') + runningLine), qPrintable(installer.message()));
        QCOMPARE(pairings->size(), 2);
        QCOMPARE(pairings->last().second, token);
        QCOMPARE(m_launched.size(), 3);
    }
};

QUILLMAR_TEST(LocalBridgeEndToEndTest)
#include "LocalBridgeEndToEndTest.moc"
