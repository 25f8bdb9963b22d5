#include "LocalHost/BridgeInstaller.h"

#include "BridgeClient/BridgeAgent.h"
#include "LocalHost/HostFolder.h"
#include "LocalHostFixtures.h"
#include "ManualClock.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <signal.h>

using namespace LocalHostFixtures;

namespace {
const QString runningLine = QStringLiteral(
    "The local bridge is running. Existing bridge processes load updated files after five idle minutes.");
const QString missingInstaller = QStringLiteral("The app’s bridge installer is missing. Install the latest Quillmar.");

// Leaves the two state files that the adoption reads, as the real installer does.
const QByteArray writeState = "mkdir -p \"$QUILLMAR_BRIDGE_HOME/.state\"\n"
                              "printf '{\"endpoint\": \"http://127.0.0.1:%s\"}' \"$QUILLMAR_BRIDGE_PORT\" > "
                              "\"$QUILLMAR_BRIDGE_HOME/.state/local-bridge.json\"\n"
                              "printf 'the-token\\n' > \"$QUILLMAR_BRIDGE_HOME/.state/pairing-token\"\n";
} // namespace

class BridgeInstallerTest : public QObject
{
    Q_OBJECT

    QString m_resources;
    std::unique_ptr<LocalBridgeController> m_controller;
    int m_starts = 0;
    std::exception_ptr m_startFailure;
    QList<QPair<QString, QString>> m_pairings;
    QList<qint64> m_leftBehind;

    void writeScript(const QByteArray &body, const char *name = BridgeInstaller::portableScript)
    {
        QVERIFY(writeFile(m_resources + QLatin1Char('/') + QLatin1String(name),
                          "#!/bin/sh\nmkdir -p \"$QUILLMAR_BRIDGE_HOME\"\n" + body));
    }

    std::unique_ptr<BridgeInstaller> installer()
    {
        auto installer = std::make_unique<BridgeInstaller>();
        installer->setResourceFolder(m_resources);
        installer->setController(m_controller.get());
        installer->setDeveloperFolders({});
        installer->setStartLocalBridge([this]() -> QCoro::Task<void> {
            ++m_starts;
            if (m_startFailure)
                std::rethrow_exception(m_startFailure);
            co_return;
        });
        installer->setPairLocalProfile([this](QString endpoint, QString token) -> QCoro::Task<LocalPairingOutcome> {
            m_pairings.append({endpoint, token});
            co_return LocalPairingOutcome::Connected;
        });
        return installer;
    }

    // Developer folders below the test's home; a "+" in front of a name gives it the bridge's sources.
    static QStringList developerFolders(const QStringList &names)
    {
        QStringList paths;
        for (auto name : names) {
            const bool withBridge = name.startsWith(QLatin1Char('+'));
            name.remove(QLatin1Char('+'));
            const auto path = TestEnvironment::current()->home() + QStringLiteral("/src/") + name;
            [&] { QVERIFY(QDir().mkpath(path)); }();
            if (withBridge)
                [&] { QVERIFY(writeFile(path + QStringLiteral("/Bridge/server.py"), "# bridge\n")); }();
            paths.append(path);
        }
        return paths;
    }

    // The controller of the host folder that these developer folders decide.
    void useHostOf(const QStringList &developerFolders)
    {
        ControllerSetup setup;
        setup.port = m_controller->port();
        setup.layout.home = decideBridgeHome(developerFolders, AppPaths::applicationSupport());
        m_controller = makeController(setup);
    }

    QString stateFile(const QString &name) const
    {
        return m_controller->layout().stateFilePath(QStringLiteral(".state/") + name);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_resources = TestEnvironment::current()->home() + QStringLiteral("/resources");
        QVERIFY(writeFile(m_resources + QStringLiteral("/Bridge/server.py"), "# bridge\n"));
        ControllerSetup setup;
        setup.port = freePort();
        m_controller = makeController(setup);
        m_starts = 0;
        m_startFailure = nullptr;
        m_pairings.clear();
    }

    void cleanup()
    {
        for (const auto pid : std::exchange(m_leftBehind, {}))
            ::kill(pid_t(pid), SIGKILL);
        m_controller.reset();
    }

    void missingResourcesRunNothing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("no resource folder") << QString();
        QTest::newRow("no installer script") << QString::fromLatin1(BridgeInstaller::portableScript);
        QTest::newRow("no bridge in the resources") << QStringLiteral("Bridge/server.py");
    }

    void missingResourcesRunNothing()
    {
        QFETCH(QString, missing);
        writeScript("touch \"$QUILLMAR_BRIDGE_HOME/ran\"\n" + writeState);
        if (missing.isEmpty())
            QVERIFY(QDir(m_resources).removeRecursively());
        else
            QVERIFY(QFile::remove(m_resources + QLatin1Char('/') + missing));
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), missingInstaller);
        QVERIFY(!subject->working());
        QCOMPARE(m_starts, 0);
        QVERIFY(!QFileInfo::exists(m_controller->layout().home + QStringLiteral("/ran")));
    }

    void aFailingScriptShowsItsOutputAndStartsNothing()
    {
        writeScript("echo 'Copying the bridge.'\necho 'Python is too old.' >&2\nexit 3\n");
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(),
                 QStringLiteral("Bridge setup could not finish.\nCopying the bridge.\nPython is too old.\n"));
        QCOMPARE(m_starts, 0);
        QVERIFY(m_pairings.isEmpty());
    }

    void theScriptLearnsWhereToInstall()
    {
        writeScript("echo \"home=$QUILLMAR_BRIDGE_HOME port=$QUILLMAR_BRIDGE_PORT args=$#:$1\"\n" + writeState);
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QStringLiteral("home=%1 port=%2 args=1:%3/Bridge\n\n")
                                             .arg(m_controller->layout().home)
                                             .arg(m_controller->port())
                                             .arg(m_resources) +
                                         runningLine);
        QCOMPARE(m_starts, 1);
    }

    void aSuccessfulRunStartsAndPairsTheBridge()
    {
        writeScript("echo 'Installed.'\n" + writeState);
        auto subject = installer();
        QSignalSpy working(subject.get(), &BridgeInstaller::workingChanged);
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(working.count(), 2);
        QCOMPARE(subject->message(), QStringLiteral("Installed.\n\n") + runningLine);
        QCOMPARE(m_starts, 1);
        // The token as the file holds it, without the line break.
        QCOMPARE(m_pairings,
                 (QList<QPair<QString, QString>>{
                     {QStringLiteral("http://127.0.0.1:%1").arg(m_controller->port()), QStringLiteral("the-token")}}));
    }

    void aChildLeftBehindCannotHoldUpTheInstallation()
    {
        // The child keeps the output pipe open for a minute after the script has ended.
        writeScript("sleep 60 &\necho $! > \"$QUILLMAR_BRIDGE_HOME/child.pid\"\necho 'Done.'\n" + writeState);
        auto subject = installer();
        const auto install = startTask(subject->install());
        QTRY_VERIFY_WITH_TIMEOUT(install->finished, 30000);
        QFile pidFile(m_controller->layout().home + QStringLiteral("/child.pid"));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const auto child = pidFile.readAll().trimmed().toLongLong();
        QVERIFY(child > 1);
        m_leftBehind.append(child);
        QVERIFY(::kill(pid_t(child), 0) == 0);
        QCOMPARE(subject->message(), QStringLiteral("Done.\n\n") + runningLine);
    }

    void onlyTheEndOfALongOutputShows()
    {
        writeScript("i=0\nwhile [ $i -lt 120 ]; do printf '%099d\\n' $i; i=$((i + 1)); done\n" + writeState);
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        const auto message = subject->message();
        QVERIFY(message.endsWith(QLatin1Char('\n') + runningLine));
        const auto tail = message.chopped(runningLine.size() + 1);
        QCOMPARE(tail.size(), 5000);
        QVERIFY(tail.endsWith(QStringLiteral("%1\n").arg(119, 99, 10, QLatin1Char('0'))));
    }

    void anEmptyOutputLeavesOnlyTheClosingLine()
    {
        writeScript(writeState);
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QLatin1Char('\n') + runningLine);
    }

    void anInvalidByteDoesNotEmptyTheOutput()
    {
        writeScript("printf 'caf\\351 ready\\n'\n" + writeState);
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QStringLiteral("caf\uFFFD ready\n\n") + runningLine);
    }

    void theTailCountsWhatTheUserSeesAsCharacters()
    {
        const QString accented = QStringLiteral("e\u0301");
        const auto output = QStringLiteral("x") + accented.repeated(5000);
        QCOMPARE(BridgeInstaller::outputTail(output), accented.repeated(5000));
        QCOMPARE(BridgeInstaller::outputTail(QStringLiteral("short")), QStringLiteral("short"));
        QCOMPARE(BridgeInstaller::outputTail(QString()), QString());
    }

    void aFailedStartIsReportedAndPairsNothing()
    {
        writeScript("echo 'Installed.'\n" + writeState);
        m_startFailure = std::make_exception_ptr(bridgeControlError(
            QStringLiteral("The bridge did not start. Choose Install / update bridge to repair it.")));
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QStringLiteral("Installed.\n\nInstalled, but could not connect: The bridge did "
                                                    "not start. Choose Install / update bridge to repair it."));
        QVERIFY(m_pairings.isEmpty());
        QVERIFY(!subject->working());
    }

    void anUnreadableTokenIsAFailure()
    {
        writeScript("echo 'Installed.'\n");
        auto subject = installer();
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QStringLiteral("Installed.\n\nInstalled, but could not connect: The bridge’s "
                                                    "pairing token could not be read. Choose Install / update "
                                                    "bridge again."));
        QVERIFY(m_pairings.isEmpty());
    }

    void theFleetsAnswerClosesTheMessage_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("closing");
        QTest::newRow("five machines paired")
            << true
            << QStringLiteral(
                   "Bridge is running locally. Five machines are already paired; free a slot to pair this computer.");
        QTest::newRow("first connection fails")
            << false << QStringLiteral("Installed, but could not connect: Connection rejected.");
    }

    void theFleetsAnswerClosesTheMessage()
    {
        QFETCH(bool, full);
        QFETCH(QString, closing);
        writeScript(writeState);
        auto subject = installer();
        subject->setPairLocalProfile([full](QString, QString) -> QCoro::Task<LocalPairingOutcome> {
            if (!full)
                throw QuillmarError(QStringLiteral("Quillmar"), 1, QStringLiteral("Connection rejected."));
            co_return LocalPairingOutcome::FleetFull;
        });
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->message(), QLatin1Char('\n') + closing);
        QVERIFY(!subject->working());
    }

    // An agent still on its way up is no failure: the profile is paired, the message says what it waits
    // for, and the pairing is tried again on the clock until it connects, fails for a reason of its
    // own, or the bound has passed.
    void aStartingAgentIsWaitedFor_data()
    {
        QTest::addColumn<QStringList>("attempts"); // what each pairing meets; the last one repeats
        QTest::addColumn<QString>("closing");
        QTest::addColumn<BridgeInstaller::Outcome>("outcome");
        QTest::addColumn<int>("tries");
        const QString starting = QStringLiteral("starting");
        QTest::newRow("up after three tries")
            << QStringList{starting, starting, starting, QStringLiteral("connected")} << runningLine
            << BridgeInstaller::Outcome::Installed << 4;
        QTest::newRow("not up within the bound")
            << QStringList{starting}
            << QStringLiteral("Installed, but could not connect: The bridge is reachable but its simulated agent did not "
                              "finish starting in time.")
            << BridgeInstaller::Outcome::Failed << 11;
        QTest::newRow("a failure of its own ends the wait")
            << QStringList{starting, starting, QStringLiteral("The Codex agent did not start: node is missing.")}
            << QStringLiteral("Installed, but could not connect: The Codex agent did not start: node is missing.")
            << BridgeInstaller::Outcome::Failed << 3;
    }

    void aStartingAgentIsWaitedFor()
    {
        QFETCH(QStringList, attempts);
        QFETCH(QString, closing);
        QFETCH(BridgeInstaller::Outcome, outcome);
        QFETCH(int, tries);
        writeScript("echo 'Installed.'\n" + writeState);
        ManualClock clock;
        auto subject = installer();
        subject->setClock(&clock);
        subject->setAgentWait(10s, 1s);
        auto made = std::make_shared<int>(0);
        subject->setPairLocalProfile([attempts, made](QString, QString) -> QCoro::Task<LocalPairingOutcome> {
            const auto met = attempts.at(std::min(int(attempts.size()) - 1, (*made)++));
            if (met == QLatin1String("starting"))
                throw AgentStarting(BridgeAgent{QStringLiteral("simulated"), {}, BridgeAgent::State::Starting, {}});
            if (met != QLatin1String("connected"))
                throw QuillmarError(QStringLiteral("Quillmar"), 1, met);
            co_return LocalPairingOutcome::Connected;
        });

        const auto install = startTask(subject->install());
        QTRY_VERIFY_WITH_TIMEOUT(clock.sleeping() == 1, 30000);
        // Waiting is not failing: the sheet says what it waits for and has not ended.
        QCOMPARE(subject->message(),
                 QStringLiteral("Installed.\n\nThe bridge is installed; waiting for its simulated agent to start…"));
        QVERIFY(subject->working());
        QCOMPARE(subject->outcome(), BridgeInstaller::Outcome::None);

        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (clock.sleeping() > 0)
                    clock.advance(1s);
                return install->finished;
            }(),
            30000);
        QCOMPARE(subject->message(), QStringLiteral("Installed.\n\n") + closing);
        QCOMPARE(subject->outcome(), outcome);
        QVERIFY(!subject->working());
        QCOMPARE(*made, tries);
        QCOMPARE(clock.asked(), QList<std::chrono::milliseconds>(tries - 1, 1s));
    }

    void aSecondPressWhileRunningChangesNothing()
    {
        writeScript("echo run >> \"$QUILLMAR_BRIDGE_HOME/runs\"\n"
                    "while [ ! -f \"$QUILLMAR_BRIDGE_HOME/go\" ]; do sleep 0.05; done\n" +
                    writeState);
        auto subject = installer();
        const auto install = startTask(subject->install());
        QVERIFY(subject->working());
        QCOMPARE(subject->message(), QStringLiteral("Installing the bridge and checking Tailscale…"));
        const auto runs = m_controller->layout().home + QStringLiteral("/runs");
        QTRY_VERIFY(QFileInfo::exists(runs));

        QVERIFY(!finish(subject->install()).failure);
        QVERIFY(subject->working());
        QCOMPARE(subject->message(), QStringLiteral("Installing the bridge and checking Tailscale…"));

        QVERIFY(writeFile(m_controller->layout().home + QStringLiteral("/go"), ""));
        QTRY_VERIFY_WITH_TIMEOUT(install->finished, 30000);
        QFile log(runs);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("run\n"));
        QCOMPARE(m_starts, 1);
    }

    // The script follows the folder the bridge is installed in: the developer variant exactly when the
    // host folder (the first developer folder holding the bridge's sources) is a developer folder.
    void aDeveloperMachineUsesTheDeveloperScript_data()
    {
        QTest::addColumn<QStringList>("folders"); // "+" marks a folder with the bridge's sources
        QTest::addColumn<QString>("script");
        QTest::newRow("no developer folders") << QStringList() << QString::fromLatin1(BridgeInstaller::portableScript);
        QTest::newRow("no folder has the bridge")
            << QStringList{QStringLiteral("plain")} << QString::fromLatin1(BridgeInstaller::portableScript);
        QTest::newRow("the first folder has the bridge")
            << QStringList{QStringLiteral("+source")} << QString::fromLatin1(BridgeInstaller::developerScript);
        QTest::newRow("only a later folder has it") << QStringList{QStringLiteral("plain"), QStringLiteral("+source")}
                                                    << QString::fromLatin1(BridgeInstaller::developerScript);
    }

    void aDeveloperMachineUsesTheDeveloperScript()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, script);
        writeScript("echo portable\n" + writeState);
        writeScript("echo developer\n" + writeState, BridgeInstaller::developerScript);
        const auto paths = developerFolders(folders);
        useHostOf(paths);
        auto subject = installer();
        subject->setDeveloperFolders(paths);
        QVERIFY(!finish(subject->install()).failure);
        const auto expected = script == QLatin1String(BridgeInstaller::developerScript) ? QStringLiteral("developer")
                                                                                        : QStringLiteral("portable");
        QVERIFY2(subject->message().startsWith(expected + QLatin1Char('\n')), qPrintable(subject->message()));
        QCOMPARE(BridgeInstaller::usesDeveloperScript(m_controller->layout().home, paths),
                 script == QLatin1String(BridgeInstaller::developerScript));
    }

    // With the application's real scripts: folders [A, B] with the bridge's sources in B install B's own
    // bridge in place, and nothing of B's sources is moved or removed.
    void aDevelopersSourcesSurviveTheRealInstaller()
    {
        const auto paths = developerFolders({QStringLiteral("plain"), QStringLiteral("+source")});
        const auto sources = paths.at(1) + QStringLiteral("/Bridge");
        for (const auto *file : {"launch_bridge.py", "paths.py", "security.py", "store.py"})
            QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_BRIDGE_DIR "/") + QLatin1String(file),
                                sources + QLatin1Char('/') + QLatin1String(file)));
        QVERIFY(writeFile(sources + QStringLiteral("/work-in-progress.txt"), "not committed yet\n"));
        UserDefaults::standard().setStringList(QLatin1String(developerSourceFoldersKey), paths);
        useHostOf(paths);
        QCOMPARE(m_controller->layout().home, paths.at(1));

        auto subject = installer();
        subject->setResourceFolder(QStringLiteral(QUILLMAR_RESOURCES_DIR));
        subject->setDeveloperFolders(paths);
        QVERIFY(!finish(subject->install()).failure);
        QCOMPARE(subject->outcome(), BridgeInstaller::Outcome::Installed);
        QVERIFY2(subject->message().contains(QStringLiteral("Using the bridge in %1 as it is.").arg(sources)),
                 qPrintable(subject->message()));
        QFile kept(sources + QStringLiteral("/work-in-progress.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("not committed yet\n"));
        QFile server(sources + QStringLiteral("/server.py"));
        QVERIFY(server.open(QIODevice::ReadOnly));
        QCOMPARE(server.readAll(), QByteArray("# bridge\n"));
        QVERIFY(QFileInfo::exists(paths.at(1) + QStringLiteral("/.venv/bin/python")));
        QCOMPARE(QDir(paths.at(0)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(m_pairings.size(), 1);
    }

    void theLocalEndpointMustBeALoopbackAddress_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<std::optional<QString>>("endpoint");
        const auto named = [](const char *endpoint) {
            return std::optional(QByteArray("{\"endpoint\": \"") + endpoint + "\", \"name\": \"Host\"}");
        };
        QTest::newRow("loopback with a port")
            << named("http://127.0.0.1:4567") << std::optional(QStringLiteral("http://127.0.0.1:4567"));
        QTest::newRow("localhost") << named("http://localhost:19876")
                                   << std::optional(QStringLiteral("http://localhost:19876"));
        QTest::newRow("IPv6 loopback") << named("http://[::1]:19876")
                                       << std::optional(QStringLiteral("http://[::1]:19876"));
        QTest::newRow("another computer") << named("http://192.168.1.20:19876") << std::optional<QString>();
        QTest::newRow("a name that is not the loopback")
            << named("http://bridge.example:19876") << std::optional<QString>();
        QTest::newRow("HTTPS") << named("https://127.0.0.1:19876") << std::optional<QString>();
        QTest::newRow("with a user") << named("http://me@127.0.0.1:19876") << std::optional<QString>();
        QTest::newRow("with a path") << named("http://127.0.0.1:19876/elsewhere") << std::optional<QString>();
        QTest::newRow("a number among the values")
            << std::optional(QByteArray("{\"endpoint\": \"http://127.0.0.1:4567\", \"port\": 4567}"))
            << std::optional<QString>();
        QTest::newRow("no endpoint") << std::optional(QByteArray("{\"name\": \"Host\"}")) << std::optional<QString>();
        QTest::newRow("not JSON") << std::optional(QByteArray("endpoint=http://127.0.0.1")) << std::optional<QString>();
        QTest::newRow("no file") << std::optional<QByteArray>() << std::optional<QString>();
    }

    void theLocalEndpointMustBeALoopbackAddress()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(std::optional<QString>, endpoint);
        const auto path = stateFile(QStringLiteral("local-bridge.json"));
        if (file)
            QVERIFY(writeFile(path, *file));
        QCOMPARE(BridgeInstaller::readLocalEndpoint(path), endpoint);

        // Anything else falls back to the controller's own endpoint.
        QVERIFY(writeFile(stateFile(QStringLiteral("pairing-token")), "token"));
        auto subject = installer();
        QVERIFY(!finish(subject->adoptLocalBridge()).failure);
        QCOMPARE(m_pairings.value(0).first, endpoint.value_or(m_controller->endpoint()));
    }

    void theLocalBridgesProfileIsChosen_data()
    {
        QTest::addColumn<QList<LocalProfileCandidate>>("profiles");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<LocalProfileChoice>("choice");

        const QString local = QStringLiteral("http://127.0.0.1:19876");
        const QString tailscale = QStringLiteral("https://mac.tail1234.ts.net");
        const auto paired = [](const QString &endpoint) {
            return LocalProfileCandidate{endpoint, QStringLiteral("t")};
        };
        using Kind = LocalProfileChoice::Kind;

        QTest::newRow("the profile on the default endpoint, though the file names another")
            << QList{paired(tailscale), paired(local)} << QStringLiteral("http://127.0.0.1:4567")
            << LocalProfileChoice{Kind::Existing, 1};
        QTest::newRow("the profile on the file's endpoint")
            << QList{paired(tailscale), paired(QStringLiteral("http://localhost:4567"))}
            << QStringLiteral("http://localhost:4567") << LocalProfileChoice{Kind::Existing, 1};
        QTest::newRow("the single unpaired profile") << QList{LocalProfileCandidate{QStringLiteral("https://"), {}}}
                                                     << local << LocalProfileChoice{Kind::Existing, 0};
        QTest::newRow("three paired elsewhere: a new one")
            << QList{paired(tailscale), paired(tailscale), paired(tailscale)} << local
            << LocalProfileChoice{Kind::AddNew, -1};
        QTest::newRow("five paired elsewhere: full")
            << QList{paired(tailscale), paired(tailscale), paired(tailscale), paired(tailscale), paired(tailscale)}
            << local << LocalProfileChoice{Kind::FleetFull, -1};
        QTest::newRow("five, one of them local")
            << QList{paired(tailscale), paired(tailscale), paired(tailscale), paired(tailscale), paired(local)} << local
            << LocalProfileChoice{Kind::Existing, 4};
    }

    void theLocalBridgesProfileIsChosen()
    {
        QFETCH(QList<LocalProfileCandidate>, profiles);
        QFETCH(QString, endpoint);
        QFETCH(LocalProfileChoice, choice);
        const auto chosen = chooseLocalBridgeProfile(profiles, endpoint, QStringLiteral("http://127.0.0.1:19876"));
        QCOMPARE(int(chosen.kind), int(choice.kind));
        QCOMPARE(chosen.index, choice.index);
    }
};

QUILLMAR_TEST(BridgeInstallerTest)
#include "BridgeInstallerTest.moc"
