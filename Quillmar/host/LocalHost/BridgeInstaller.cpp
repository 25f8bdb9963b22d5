#include "LocalHost/BridgeInstaller.h"

#include "BridgeClient/BridgeAgent.h"
#include "Core/Async.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "LocalHost/HostFolder.h"
#include "LocalHost/LocalBridgeController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <memory>

namespace {
const QString missingInstaller = QStringLiteral("The app’s bridge installer is missing. Install the latest Quillmar.");
const QString runningLine = QStringLiteral(
    "The local bridge is running. Existing bridge processes load updated files after five idle minutes.");
const QString couldNotConnect = QStringLiteral("Installed, but could not connect: ");
const QString fleetFullLine =
    QStringLiteral("Bridge is running locally. Five machines are already paired; free a slot to pair this computer.");
const QString unreadableToken =
    QStringLiteral("The bridge’s pairing token could not be read. Choose Install / update bridge again.");
const QString waitingLine = QStringLiteral("The bridge is installed; waiting for its %1 to start…");
const QString notStartedInTime = QStringLiteral("The bridge is reachable but its %1 did not finish starting in time.");
const QString localBridgeFile = QStringLiteral(".state/local-bridge.json");
const QString startAction = QStringLiteral("start");

// Only the end of the output is ever shown; a runaway script must not fill the memory.
constexpr qsizetype outputByteLimit = 1 << 20;

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

struct ScriptState
{
    QByteArray output;
    bool finished = false;
    AsyncEvent ended;
};

void keepEnd(QByteArray &bytes)
{
    if (bytes.size() > outputByteLimit)
        bytes.remove(0, bytes.size() - outputByteLimit);
}

bool isLoopbackHttp(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("http") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !(url.path().isEmpty() || url.path() == QStringLiteral("/")))
        return false;
    const auto host = url.host();
    return host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
}
} // namespace

LocalProfileChoice chooseLocalBridgeProfile(const QList<LocalProfileCandidate> &profiles, const QString &endpoint,
                                            const QString &defaultEndpoint)
{
    for (int index = 0; index < profiles.size(); ++index) {
        const auto &current = profiles.at(index).endpoint;
        if (current == endpoint || current == defaultEndpoint)
            return {LocalProfileChoice::Kind::Existing, index};
    }
    if (profiles.isEmpty() || profiles.first().token.isEmpty())
        return {LocalProfileChoice::Kind::Existing, 0};
    if (profiles.size() > 4)
        return {LocalProfileChoice::Kind::FleetFull, -1};
    return {LocalProfileChoice::Kind::AddNew, -1};
}

BridgeInstaller::BridgeInstaller(QObject *parent) : QObject(parent), m_resourceFolder(defaultResourceFolder()) {}

void BridgeInstaller::setController(LocalBridgeController *controller)
{
    m_controller = controller;
}

LocalBridgeController &BridgeInstaller::controller() const
{
    return m_controller ? *m_controller : LocalBridgeController::shared();
}

QStringList BridgeInstaller::developerFolders() const
{
    return m_developerFolders ? *m_developerFolders : developerSourceFolders();
}

void BridgeInstaller::setWorking(bool value)
{
    assignProperty(this, m_working, value, &BridgeInstaller::workingChanged);
}

void BridgeInstaller::setMessage(const QString &value)
{
    assignProperty(this, m_message, value, &BridgeInstaller::messageChanged);
}

void BridgeInstaller::setOutcome(Outcome value)
{
    assignProperty(this, m_outcome, value, &BridgeInstaller::outcomeChanged);
}

void BridgeInstaller::setAgentNote(const QString &value)
{
    assignProperty(this, m_agentNote, value, &BridgeInstaller::agentNoteChanged);
}

void BridgeInstaller::end(const QString &message, Outcome outcome)
{
    setMessage(message);
    setOutcome(outcome);
    setWorking(false);
}

void BridgeInstaller::finish(const QString &closingLine, Outcome outcome)
{
    end(m_message + QLatin1Char('\n') + closingLine, outcome);
}

bool BridgeInstaller::usesDeveloperScript(const QString &home, const QStringList &developerFolders)
{
    return developerFolders.contains(QDir::cleanPath(home)) &&
           QFileInfo::exists(home + QStringLiteral("/Bridge/server.py"));
}

QString BridgeInstaller::defaultResourceFolder()
{
    const auto installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quillmar/resources"));
    if (QFileInfo(installed).isDir())
        return installed;
    return QStringLiteral(QUILLMAR_SOURCE_DIR "/resources");
}

QString BridgeInstaller::outputTail(const QString &output)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, output);
    finder.toEnd();
    qsizetype position = output.size();
    for (int count = 0; count < outputTailLength; ++count) {
        position = finder.toPreviousBoundary();
        if (position <= 0)
            return output;
    }
    return output.mid(position);
}

std::optional<QString> BridgeInstaller::readLocalEndpoint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto object = parseJsonObjectStrict(file.readAll());
    if (!object)
        return std::nullopt;
    for (auto value = object->begin(); value != object->end(); ++value) {
        if (!value->isString())
            return std::nullopt;
    }
    const auto endpoint = jsonString(*object, u"endpoint");
    if (!endpoint || !isLoopbackHttp(*endpoint))
        return std::nullopt;
    return endpoint;
}

QCoro::Task<InstallerRun> BridgeInstaller::runInstaller(QString script, QString bridgeFolder,
                                                        QProcessEnvironment environment)
{
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({script, bridgeFolder});
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());

    auto state = std::make_shared<ScriptState>();
    auto *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, state] {
        state->output.append(raw->readAllStandardOutput());
        keepEnd(state->output);
    });
    // Ends on the script's own exit: a child it left behind may keep the output open for much longer.
    QObject::connect(raw, &QProcess::finished, raw, [state] {
        state->finished = true;
        state->ended.fire();
    });
    QObject::connect(raw, &QProcess::errorOccurred, raw, [state](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            state->ended.fire();
    });
    process->start();
    co_await state->ended;

    if (!state->finished)
        co_return InstallerRun{-1, process->errorString()};
    state->output.append(process->readAllStandardOutput());
    keepEnd(state->output);
    const int status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    // Invalid bytes become replacement characters instead of emptying the whole output.
    co_return InstallerRun{status, QString::fromUtf8(state->output)};
}

QCoro::Task<void> BridgeInstaller::install()
{
    if (m_working)
        co_return;
    QPointer<BridgeInstaller> self(this);
    setWorking(true);
    setOutcome(Outcome::None);
    QObject::disconnect(m_agentNoteConnection);
    setAgentNote(QString());
    setMessage(QStringLiteral("Installing the bridge and checking Tailscale…"));

    const auto resources = m_resourceFolder;
    const auto bridgeFolder = resources + QStringLiteral("/Bridge");
    auto &bridge = controller();
    const auto script =
        resources + QLatin1Char('/') +
        QLatin1String(usesDeveloperScript(bridge.layout().home, developerFolders()) ? developerScript : portableScript);
    if (resources.isEmpty() || !QFileInfo(resources).isDir() || !QFileInfo(script).isFile() ||
        !QFileInfo::exists(bridgeFolder + QStringLiteral("/server.py"))) {
        end(missingInstaller, Outcome::Failed);
        co_return;
    }

    // The script installs where this application looks for the bridge, and names its port.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLMAR_BRIDGE_HOME"), bridge.layout().home);
    environment.insert(QStringLiteral("QUILLMAR_BRIDGE_PORT"), QString::number(bridge.port()));
    const auto run = co_await runInstaller(script, bridgeFolder, environment);
    requireAlive(self);

    const auto tail = outputTail(run.output);
    if (run.status != 0) {
        end(QStringLiteral("Bridge setup could not finish.\n") + tail, Outcome::Failed);
        co_return;
    }
    setMessage(tail);

    std::exception_ptr failure;
    try {
        if (m_startLocalBridge)
            co_await m_startLocalBridge();
        else
            co_await controller().perform(startAction, false, true);
    } catch (...) {
        failure = std::current_exception();
    }
    requireAlive(self);
    if (failure) {
        finish(couldNotConnect + describeError(failure), Outcome::Failed);
        co_return;
    }
    co_await adoptLocalBridge();
}

QCoro::Task<void> BridgeInstaller::adoptLocalBridge()
{
    QPointer<BridgeInstaller> self(this);
    const auto &layout = controller().layout();
    const auto endpoint = readLocalEndpoint(layout.stateFilePath(localBridgeFile)).value_or(controller().endpoint());

    const auto token = readPairingToken(layout);
    if (!token) {
        finish(couldNotConnect + unreadableToken, Outcome::Failed);
        co_return;
    }

    // Until a fleet is wired in there is no profile to pair; the bridge itself runs.
    if (!m_pairLocalProfile) {
        co_await followAgentNote();
        finish(runningLine, Outcome::Installed);
        co_return;
    }
    std::optional<LocalPairingOutcome> outcome;
    std::exception_ptr failure;
    std::optional<QString> startingAgent;
    try {
        outcome = co_await m_pairLocalProfile(endpoint, *token);
    } catch (const AgentStarting &starting) {
        startingAgent = starting.agent().name();
    } catch (...) {
        failure = std::current_exception();
    }
    requireAlive(self);
    if (startingAgent) {
        // Installed and paired; only the agent is not up yet. The line goes once the wait ends.
        const auto before = m_message;
        setMessage(before + QLatin1Char('\n') + waitingLine.arg(*startingAgent));
        try {
            outcome = co_await waitForAgent(endpoint, *token, *startingAgent);
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        requireAlive(self)->setMessage(before);
    }
    if (failure) {
        finish(couldNotConnect + describeError(failure), Outcome::Failed);
        co_return;
    }
    co_await followAgentNote();
    requireAlive(self);
    finish(outcome == LocalPairingOutcome::FleetFull ? fleetFullLine : runningLine, Outcome::Installed);
}

QCoro::Task<LocalPairingOutcome> BridgeInstaller::waitForAgent(QString endpoint, QString token, QString agentName)
{
    QPointer<BridgeInstaller> self(this);
    QPointer<Clock> clock = m_clock ? m_clock.data() : &Clock::system();
    const auto interval = m_agentRetryInterval;
    const auto deadline = clock->now().addMSecs(m_agentStartBound.count());
    while (true) {
        co_await requireAlive(clock)->sleep(interval);
        const auto pair = requireAlive(self)->m_pairLocalProfile;
        try {
            co_return co_await pair(endpoint, token);
        } catch (const AgentStarting &) {
            // Still on its way up: tried again until the bound has passed.
        }
        if (requireAlive(clock)->now() >= deadline)
            throw bridgeControlError(notStartedInTime.arg(agentName));
    }
}

QCoro::Task<void> BridgeInstaller::followAgentNote()
{
    QPointer<BridgeInstaller> self(this);
    QPointer<LocalBridgeController> bridge = &controller();
    // Read afresh: the note taken when the bridge was started may still say that its agent is starting.
    try {
        co_await bridge->refreshStatus();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // The controller keeps the failure for its own card; the note stays as it was.
    }
    auto *installer = requireAlive(self);
    requireAlive(bridge);
    QObject::disconnect(installer->m_agentNoteConnection);
    installer->m_agentNoteConnection =
        connect(bridge, &LocalBridgeController::agentNoteChanged, installer,
                [installer, bridge] { installer->setAgentNote(bridge->agentNote()); });
    installer->setAgentNote(bridge->agentNote());
}
