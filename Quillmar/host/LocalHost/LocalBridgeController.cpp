#include "LocalHost/LocalBridgeController.h"

#include "BridgeClient/BridgeAgent.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/BridgeSession.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcess>
#include <QProcessEnvironment>

using namespace std::chrono_literals;

namespace {
const QString controlDomain = QStringLiteral("Quillmar Bridge");
constexpr auto controlTimeout = 4s;
// Bounds every request, however its bytes trickle in; each has its own shorter time-out besides.
constexpr int resourceTimeout = 60;
constexpr auto statusPeriod = 5s;

// The bridge finds the agent and its tools on the usual system folders, whatever the session's PATH,
// after the user's own bin folders.
const QString systemPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin");

const QString stoppedByUserLine = QStringLiteral("Stopped · press Start to resume");

// The "prefix" of an ~/.npmrc, where `npm install -g` puts programs for a user without root.
QString npmrcPrefix(const QString &home)
{
    QFile file(home + QStringLiteral("/.npmrc"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
    for (const auto &line : lines) {
        const auto equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("prefix"))
            continue;
        auto value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (value.startsWith(QStringLiteral("~/")))
            value = home + value.mid(1);
        return QDir::isAbsolutePath(value) ? value : QString();
    }
    return {};
}
} // namespace

LocalBridgeBusy::LocalBridgeBusy()
    : QuillmarError(controlDomain, 1,
                    QStringLiteral("The bridge is working or has pending requests. Stopping it now may interrupt that "
                                   "work. Queued requests are kept."))
{}

QuillmarError bridgeControlError(const QString &text)
{
    return QuillmarError(controlDomain, 1, text);
}

LocalBridgeTransportError::LocalBridgeTransportError(QNetworkReply::NetworkError networkError, const QString &message)
    : QuillmarError(QStringLiteral("Quillmar"), int(networkError), message), m_networkError(networkError)
{}

bool LocalBridgeTransportError::meansNoBridge() const
{
    switch (m_networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

LocalBridgeController &LocalBridgeController::shared()
{
    static auto *controller = new LocalBridgeController(Options{});
    return *controller;
}

LocalBridgeController::LocalBridgeController(Options options, QObject *parent)
    : QObject(parent), m_message(QStringLiteral("Checking this computer’s bridge…")),
      m_preferences(options.preferences), m_transport(std::move(options.transport)),
      m_launcher(std::move(options.launcher)), m_processAlive(std::move(options.processAlive)),
      m_portOwner(std::move(options.portOwner)), m_port(options.port),
      m_layout(options.layout ? *options.layout : HostLayout::current()), m_pollInterval(options.pollInterval),
      m_clock(options.clock ? *options.clock : Clock::system()), m_restartDelay(std::move(options.restartDelay)),
      m_restartAttempts(options.restartAttempts)
{
    if (!m_restartDelay)
        m_restartDelay = reconnectDelay;
    if (!m_transport)
        m_transport = [this](LocalBridgeRequest request) { return sendOverNetwork(std::move(request)); };
    if (!m_launcher)
        m_launcher = [this] { launchBridgeProcess(m_layout, m_port); };
    if (!m_processAlive)
        m_processAlive = [](const BridgeProcess &process) { return isBridgeProcessAlive(process); };
    if (!m_portOwner)
        m_portOwner = [](quint16 port) { return loopbackOwnership(port); };
    if (options.monitoring)
        detach(statusLoop());
}

LocalBridgeController::~LocalBridgeController()
{
    m_lifetime.cancel();
}

QString LocalBridgeController::endpoint() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

UserDefaults &LocalBridgeController::preferences() const
{
    // The standard store is looked up each time: it can be replaced (a test's fresh home folder).
    return m_preferences ? *m_preferences : UserDefaults::standard();
}

bool LocalBridgeController::manuallyStopped() const
{
    return preferences().boolFor(QLatin1String(manuallyStoppedKey));
}

void LocalBridgeController::setManuallyStopped(bool value)
{
    preferences().setBool(QLatin1String(manuallyStoppedKey), value);
}

QString LocalBridgeController::runningMessage() const
{
    return QStringLiteral("Running on this computer · build ") + m_version;
}

void LocalBridgeController::applyHealth(const QJsonObject &reply)
{
    setVersion(jsonString(reply, u"build").value_or(QString()));
    setBridgeID(jsonString(reply, u"bridgeID").value_or(QString()));
    setAgentNote(BridgeAgent::fromHealth(reply).note());
}

void LocalBridgeController::markStoppedByUser()
{
    setManuallyStopped(true);
    setStoppedUnexpectedly(false);
    setMessage(stoppedByUserLine);
    setWorking(false);
}

void LocalBridgeController::markRunning(const QJsonObject &health)
{
    setRunning(true);
    setStoppedUnexpectedly(false);
    applyHealth(health);
    setManuallyStopped(false);
    setMessage(runningMessage());
    setWorking(false);
}

QString LocalBridgeController::stoppedMessage() const
{
    if (manuallyStopped())
        return stoppedByUserLine;
    if (m_stoppedUnexpectedly) {
        return m_restarting ? QStringLiteral("Stopped unexpectedly · starting it again…")
                            : QStringLiteral("Stopped unexpectedly · press Start to resume");
    }
    return QStringLiteral("Stopped");
}

QCoro::Task<void> LocalBridgeController::statusLoop()
{
    QPointer<LocalBridgeController> self(this);
    const auto lifetime = m_lifetime;
    while (!lifetime.isCancelled()) {
        co_await requireAlive(self)->refreshStatus();
        co_await sleepFor(statusPeriod, lifetime);
    }
}

QCoro::Task<LocalBridgeResponse> LocalBridgeController::sendOverNetwork(LocalBridgeRequest request)
{
    if (!m_network) {
        m_network = new BridgeSession(resourceTimeout, this);
        // The token must reach the bridge itself: no proxy (and a bridge session follows no redirect).
        m_network->setProxy(QNetworkProxy::NoProxy);
    }
    BridgeURLRequest outgoing;
    outgoing.request = QNetworkRequest(request.url);
    outgoing.request.setTransferTimeout(int(request.timeout.count()));
    for (const auto &[name, value] : request.headers)
        outgoing.request.setRawHeader(name, value);
    outgoing.method = request.method;
    outgoing.body = request.body;

    BridgeReply reply;
    try {
        reply = co_await sendRequest(m_network, std::move(outgoing), ReplyLimits(replyLimit(request.url.path())),
                                     m_lifetime);
    } catch (const RequestFailed &failed) {
        // A transfer that broke or timed out tells whether a bridge listens at all.
        const auto &failure = failed.failure();
        if (failure.kind == RequestFailure::Kind::NoAnswer)
            throw LocalBridgeTransportError(failure.network, failed.localizedDescription());
        if (failure.kind == RequestFailure::Kind::TimedOut)
            throw LocalBridgeTransportError(QNetworkReply::TimeoutError, failed.localizedDescription());
        throw;
    }
    co_return LocalBridgeResponse{reply.status != 0, reply.status, reply.body};
}

QCoro::Task<QJsonObject> LocalBridgeController::request(QString path, std::optional<QJsonObject> body)
{
    // Read for every request: the bridge may have written a new token since.
    if (const auto token = readPairingToken(m_layout); token && !token->isEmpty())
        m_cachedToken = *token;

    switch (m_portOwner(m_port)) {
    case LoopbackOwnership::SomeoneElse:
        throw bridgeControlError(QStringLiteral("Another program holds the bridge port 127.0.0.1:%1, so nothing was "
                                                "sent to it. Quit that program and try again.")
                                     .arg(m_port));
    case LoopbackOwnership::NoListener:
        throw LocalBridgeTransportError(QNetworkReply::ConnectionRefusedError,
                                        QStringLiteral("Could not connect to this computer’s bridge."));
    case LoopbackOwnership::Ours:
        break;
    }

    LocalBridgeRequest outgoing;
    outgoing.url = QUrl(endpoint() + path);
    outgoing.timeout = controlTimeout;
    outgoing.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + m_cachedToken.toUtf8()));
    if (body) {
        outgoing.method = "POST";
        outgoing.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        outgoing.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    } else {
        outgoing.method = "GET";
    }

    const auto response = co_await m_transport(std::move(outgoing));
    const auto reply = parseJsonObject(response.body);
    if (!response.isHttp)
        throw bridgeControlError(QStringLiteral("Could not identify the local bridge."));
    if (response.status == 409)
        throw LocalBridgeBusy();
    if (response.status == 200)
        co_return reply;
    if (response.status == 401)
        throw bridgeControlError(QStringLiteral("Could not authenticate this computer’s bridge. Choose Install / "
                                                "update bridge to repair its installation."));
    throw requestError(RequestFailure::refusal(response.status, response.body),
                       {controlDomain, QStringLiteral("Could not control this computer’s bridge.")});
}

QCoro::Task<std::optional<QJsonObject>> LocalBridgeController::health()
{
    QJsonObject reply;
    try {
        reply = co_await request(QStringLiteral("/health"));
    } catch (const LocalBridgeTransportError &failure) {
        if (!failure.meansNoBridge())
            throw;
        co_return std::nullopt;
    }
    if (jsonString(reply, u"name") != QStringLiteral("Quillmar"))
        throw bridgeControlError(QStringLiteral("Another service is using the bridge port. It has not been stopped."));
    co_return reply;
}

QCoro::Task<void> LocalBridgeController::refreshStatus()
{
    if (m_working)
        co_return;
    QPointer<LocalBridgeController> self(this);
    const auto revision = m_revision;
    std::optional<QJsonObject> reply;
    std::exception_ptr failure;
    try {
        reply = co_await health();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    requireAlive(self);
    // An action began meanwhile: its own texts win.
    if (m_revision != revision)
        co_return;
    if (failure) {
        setError(describeError(failure));
        setMessage(QStringLiteral("Status unavailable"));
        co_return;
    }

    if (m_stoppingProcess) {
        const bool alive = m_processAlive(*m_stoppingProcess);
        if (!alive)
            m_stoppingProcess.reset();
        setStopping(alive);
    }
    if (reply) {
        setRunning(true);
        setStoppedUnexpectedly(false);
        applyHealth(*reply);
    } else {
        // Without a process to follow, a bridge that no longer answers has ended.
        if (m_stopping && !m_stoppingProcess)
            setStopping(false);
        if (m_stopping) {
            setRunning(false);
            setMessage(QStringLiteral("Bridge is finishing shutdown…"));
            co_return;
        }
        // Running before and gone now, though nobody stopped it: it crashed or was ended. The rules of
        // the automatic start at launch apply: it is started again unless the user stopped it.
        const bool ended = m_running && !manuallyStopped();
        setRunning(false);
        applyHealth({});
        if (ended) {
            setStoppedUnexpectedly(true);
            if (!m_restarting)
                detach(restartAfterUnexpectedStop());
        }
    }
    setError(QString());
    setMessage(m_running ? runningMessage() : stoppedMessage());
}

QCoro::Task<void> LocalBridgeController::restartAfterUnexpectedStop()
{
    QPointer<LocalBridgeController> self(this);
    const auto lifetime = m_lifetime;
    m_restarting = true;
    setMessage(stoppedMessage());
    for (int attempt = 1; attempt <= m_restartAttempts; ++attempt) {
        const auto pause = std::chrono::milliseconds(qint64(m_restartDelay(attempt) * 1000));
        co_await m_clock.sleep(pause, lifetime);
        auto *controller = requireAlive(self);
        // The user stopped or started it meanwhile, or it came back by itself.
        if (!controller->m_stoppedUnexpectedly || controller->manuallyStopped() || controller->m_running)
            break;
        try {
            co_await controller->perform(QStringLiteral("start"), false, false);
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // The controller shows the failure; the next pause is longer.
        }
        if (requireAlive(self)->m_running) {
            self->m_restarting = false;
            co_await self->agentReady();
            Q_EMIT requireAlive(self)->restartedAutomatically();
            co_return;
        }
    }
    requireAlive(self)->m_restarting = false;
    if (!self->m_running && !self->m_working)
        self->setMessage(self->stoppedMessage());
}

qint64 LocalBridgeController::launchBridgeProcess(const HostLayout &layout, quint16 port)
{
    const auto python = layout.home + QStringLiteral("/.venv/bin/python");
    if (!QFileInfo::exists(python))
        throw bridgeControlError(
            QStringLiteral("Choose Install / update bridge first. The complete app includes the required runtime."));

    QProcess process;
    process.setProgram(python);
    process.setArguments({layout.home + QStringLiteral("/Bridge/launch_bridge.py")});
    process.setWorkingDirectory(layout.home);
    process.setProcessEnvironment(bridgeEnvironment(QProcessEnvironment::systemEnvironment(), port));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    // Detached: the bridge outlives the application, and nothing is left to reap.
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        throw QuillmarError(controlDomain, 1, process.errorString());
    return pid;
}

QStringList LocalBridgeController::userBinFolders(const QProcessEnvironment &environment)
{
    const auto home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    QStringList candidates{home + QStringLiteral("/.local/bin"), home + QStringLiteral("/bin")};
    for (const auto &prefix : {environment.value(QStringLiteral("NPM_CONFIG_PREFIX")),
                               environment.value(QStringLiteral("npm_config_prefix")), npmrcPrefix(home),
                               home + QStringLiteral("/.npm-global"), home + QStringLiteral("/.npm-packages"),
                               home + QStringLiteral("/.local/share/npm")}) {
        if (!prefix.isEmpty())
            candidates.append(prefix + QStringLiteral("/bin"));
    }
    QStringList folders;
    for (const auto &folder : std::as_const(candidates)) {
        const auto clean = QDir::cleanPath(folder);
        if (QFileInfo(clean).isDir() && !folders.contains(clean))
            folders.append(clean);
    }
    return folders;
}

QProcessEnvironment LocalBridgeController::bridgeEnvironment(const QProcessEnvironment &base, quint16 port)
{
    auto environment = base;
    const auto executable = QCoreApplication::applicationFilePath();
    if (executable.isEmpty())
        environment.remove(QStringLiteral("QUILLMAR_APP_EXECUTABLE"));
    else
        environment.insert(QStringLiteral("QUILLMAR_APP_EXECUTABLE"), executable);
    auto path = userBinFolders(base);
    path.append(systemPath);
    environment.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    environment.insert(QStringLiteral("QUILLMAR_BRIDGE_PORT"), QString::number(port));
    return environment;
}
