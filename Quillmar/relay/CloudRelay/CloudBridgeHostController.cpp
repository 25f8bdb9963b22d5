#include "CloudRelay/CloudBridgeHostController.h"

#include "BridgeClient/BridgeReply.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/CloudStore.h"
#include "CloudRelay/LoopbackHttp.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUrl>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString relayFolderName = QStringLiteral(".state/icloud-relay");
const QString pairingTokenName = QStringLiteral(".state/pairing-token");
// A pairing token is a short line; anything longer is not one.
constexpr qint64 tokenFileLimit = 4096;

QuillmarError folderError(const QString &folder)
{
    return QuillmarError(QStringLiteral("File"), 1,
                         QStringLiteral("The relay folder “%1” could not be made private to you.").arg(folder));
}

} // namespace

CloudBridgeHostController &CloudBridgeHostController::shared()
{
    static auto *controller = new CloudBridgeHostController(Options{});
    return *controller;
}

CloudBridgeHostController::CloudBridgeHostController(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_status(CloudHostText::off), m_epoch(QUuid::createUuid()),
      m_lastHeartbeat(cloudDistantPast())
{
    if (!m_options.portOwner)
        m_options.portOwner = [](quint16 port) { return loopbackOwnership(port); };
}

CloudBridgeHostController::~CloudBridgeHostController()
{
    m_lifetime.cancel();
    if (m_run)
        m_run->cancel.cancel();
    if (m_lock >= 0)
        ::close(m_lock);
}

void CloudBridgeHostController::setStatus(const QString &status)
{
    assignProperty(this, m_status, status, &CloudBridgeHostController::statusChanged);
}

void CloudBridgeHostController::setRunning(bool running)
{
    assignProperty(this, m_running, running, &CloudBridgeHostController::runningChanged);
}

CloudBridgeTransport &CloudBridgeHostController::transport() const
{
    return m_options.transport ? *m_options.transport : CloudBridgeTransport::shared();
}

Clock &CloudBridgeHostController::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

UserDefaults &CloudBridgeHostController::preferences() const
{
    // Looked up each time: the standard store can be replaced (a test's fresh home folder).
    return m_options.preferences ? *m_options.preferences : UserDefaults::standard();
}

std::shared_ptr<CloudStore> CloudBridgeHostController::store() const
{
    return transport().store();
}

bool CloudBridgeHostController::enabled() const
{
    return preferences().boolFor(cloudHostEnabledKey);
}

QString CloudBridgeHostController::statePath(const QString &name) const
{
    if (m_options.stateFilePath)
        return m_options.stateFilePath(name);
    if (const auto *host = LocalBridgeHost::installed())
        return host->stateFilePath(name);
    return {};
}

QString CloudBridgeHostController::relayFolder() const
{
    return statePath(relayFolderName);
}

bool CloudBridgeHostController::isStopping(const Run &run) const
{
    return run.cancel.isCancelled() || m_epoch != run.epoch;
}

QString CloudBridgeHostController::connectedText() const
{
    return store()->reachesOtherComputers() ? CloudHostText::connected : CloudHostText::connectedHere;
}

// ---- Starting and stopping ----

void CloudBridgeHostController::startIfEnabled()
{
    if (m_run || !enabled())
        return;
    if (!m_observesAccount) {
        m_observesAccount = true;
        // Queued: the transport notices a new account in the middle of its own calls.
        connect(&transport(), &CloudBridgeTransport::accountChanged, this, &CloudBridgeHostController::accountChanged,
                Qt::QueuedConnection);
    }
    m_epoch = QUuid::createUuid();
    // Every run publishes the host record in its first cycle: turning off marked it disabled.
    m_lastHeartbeat = cloudDistantPast();
    auto run = std::make_shared<Run>();
    run->epoch = m_epoch;
    m_run = run;
    detach(hostLoop(this, run));
}

void CloudBridgeHostController::accountChanged()
{
    // Hosting that is already off stays off, with the text that says so.
    if (!enabled() && !m_run)
        return;
    preferences().setBool(cloudHostEnabledKey, false);
    m_epoch = QUuid::createUuid();
    if (m_run)
        m_run->cancel.cancel();
    setStatus(CloudHostText::accountChanged);
}

QCoro::Task<void> CloudBridgeHostController::setEnabled(bool on)
{
    preferences().setBool(cloudHostEnabledKey, on);
    if (on) {
        startIfEnabled();
        co_return;
    }
    QPointer<CloudBridgeHostController> self(this);
    m_epoch = QUuid::createUuid();
    const auto epoch = m_epoch;
    if (m_run)
        m_run->cancel.cancel();
    if (!m_hostID.isEmpty()) {
        const CloudRecordID hostRecordID{cloudZoneName(m_hostID), cloudHostRecordName};
        auto store = this->store();
        try {
            // A heartbeat under way lands first, so that it cannot enable the record again afterwards.
            const SharedAttempt<void>::Start joinOnly;
            if (m_heartbeat.isRunning())
                co_await m_heartbeat.run(joinOnly);
        } catch (...) {
            // Its failure is the heartbeat's own; turning off goes on.
        }
        try {
            auto host = co_await store->fetchRecord(hostRecordID);
            host.set(QStringLiteral("enabled"), qint64(0));
            if (self && self->m_epoch == epoch)
                co_await store->saveRecord(host);
        } catch (...) {
            // Turning off never fails: without this mark, clients find the host stale within 90 seconds.
        }
    }
    if (self && self->m_epoch == epoch)
        self->setStatus(CloudHostText::off);
}

QCoro::Task<void> CloudBridgeHostController::runEnded() const
{
    if (!m_run)
        co_return;
    const auto run = m_run;
    co_await run->ended;
}

QCoro::Task<void> CloudBridgeHostController::removeRelayData()
{
    QPointer<CloudBridgeHostController> self(this);
    co_await setEnabled(false);
    auto *host = requireAlive(self);
    if (host->m_hostID.isEmpty())
        throw cloudError(CloudHostText::connectOnceFirst, 1);
    const auto zone = cloudZoneName(host->m_hostID);
    // Forwards already claimed finish first and record their outcome, which the zone then takes with it.
    co_await host->runEnded();
    auto store = requireAlive(self)->store();
    try {
        co_await store->deleteZone(zone);
    } catch (const QuillmarError &error) {
        // Removed before: there is nothing left to delete.
        if (!isCloudStoreError(error, CloudStoreErrorCode::ZoneNotFound))
            throw;
    }
    host = requireAlive(self);
    host->removeLocalData(zone);
    host->m_lastHeartbeat = cloudDistantPast();
    host->setStatus(CloudHostText::removed);
}

void CloudBridgeHostController::removeLocalData(const QString &zone)
{
    const auto folder = relayFolder();
    // Receipts hold reply bodies: they go with the records they answered.
    const auto receipts = QDir(folder).entryList({QStringLiteral("request-*.json")}, QDir::Files);
    for (const auto &file : receipts) {
        if (isCloudRequestRecordName(file.chopped(5)))
            QFile::remove(folder + QLatin1Char('/') + file);
    }
    QFile::remove(RelayHostState::filePath(folder, zone));
    m_savedState.reset();
    if (cloudZoneName(m_hostID) == zone) {
        m_state = {};
        m_inFlight.clear();
    }
}

// ---- The host loop ----

QCoro::Task<void> CloudBridgeHostController::hostLoop(QPointer<CloudBridgeHostController> self,
                                                      std::shared_ptr<Run> run)
{
    try {
        requireAlive(self)->openLock();
        co_await requireAlive(self)->transport().requireAccount();
        detach(heartbeatLoop(self, run));
        while (!requireAlive(self)->isStopping(*run)) {
            std::exception_ptr failure;
            bool cancelled = false;
            try {
                co_await self->cycle(run);
            } catch (const CancellationError &) {
                cancelled = true;
            } catch (...) {
                failure = std::current_exception();
            }
            auto *host = requireAlive(self);
            // While the run stops, the status is what the stopping path wrote.
            if (!host->isStopping(*run) && !cancelled) {
                host->setRunning(!failure);
                host->setStatus(failure ? describeError(failure) : host->connectedText());
            }
            Q_EMIT host->cycleEnded();
            co_await requireAlive(self)->clock().sleep(cyclePause, run->cancel);
        }
    } catch (const CancellationError &) {
    } catch (...) {
        if (self && !self->isStopping(*run)) {
            self->setRunning(false);
            self->setStatus(describeError(std::current_exception()));
        }
    }
    if (self)
        self->releaseLock(run);
    run->ended.fire();
}

void CloudBridgeHostController::openLock()
{
    const auto folder = relayFolder();
    if (folder.isEmpty())
        throw cloudError(CloudHostText::startBridgeFirst, 1);
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw folderError(folder);
    const auto path = QFile::encodeName(folder + QStringLiteral("/relay.lock"));
    m_lock = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        throw cloudError(CloudHostText::anotherCopy, 1);
}

void CloudBridgeHostController::releaseLock(const std::shared_ptr<Run> &run)
{
    // The heartbeat timer ends with its run.
    run->cancel.cancel();
    setRunning(false);
    if (m_run == run)
        m_run.reset();
    if (m_lock >= 0) {
        ::flock(m_lock, LOCK_UN);
        ::close(m_lock);
        m_lock = -1;
    }
    // Hosting was turned off and on again while this run finished: the new run starts now.
    if (m_epoch != run->epoch)
        startIfEnabled();
}

QCoro::Task<void> CloudBridgeHostController::heartbeatLoop(QPointer<CloudBridgeHostController> self,
                                                           std::shared_ptr<Run> run)
{
    try {
        while (true) {
            co_await requireAlive(self)->clock().sleep(heartbeatInterval, run->cancel);
            if (requireAlive(self)->isStopping(*run))
                co_return;
            if (self->m_hostID.isEmpty())
                continue;
            try {
                co_await self->saveHeartbeat();
            } catch (const CancellationError &) {
                throw;
            } catch (...) {
                // The cycle under way, or the next one, reports it.
                if (self)
                    self->m_heartbeatFailure = std::current_exception();
            }
        }
    } catch (const CancellationError &) {
    }
}

QCoro::Task<void> CloudBridgeHostController::cycle(std::shared_ptr<Run> run)
{
    QPointer<CloudBridgeHostController> self(this);
    m_heartbeatFailure = nullptr;
    m_stateFailure = nullptr;
    co_await checkLocalBridge();
    auto *host = requireAlive(self);
    if (run->cancel.isCancelled() || !host->enabled())
        throw CancellationError();
    const auto zone = cloudZoneName(host->m_hostID);
    // Strictly more than the interval: the timer saves it on time, the cycle catches up after a failure.
    if (host->m_lastHeartbeat.msecsTo(host->clock().now()) >
        std::chrono::duration_cast<std::chrono::milliseconds>(heartbeatInterval).count())
        co_await host->saveHeartbeat();

    auto store = requireAlive(self)->store();
    const auto token = self->m_state.token;
    std::optional<CloudZoneChanges> changes;
    try {
        changes = co_await store->fetchZoneChanges(zone, token, changesPerFetch);
    } catch (const QuillmarError &error) {
        if (!isCloudStoreError(error, CloudStoreErrorCode::ChangeTokenExpired))
            throw;
    }
    host = requireAlive(self);
    if (changes) {
        co_await host->handleChanges(std::move(*changes));
    } else {
        // The zone is read again from its start in the next cycle.
        host->m_state.token.reset();
        host->saveState();
    }
    host = requireAlive(self);
    if (host->m_heartbeatFailure)
        std::rethrow_exception(std::exchange(host->m_heartbeatFailure, nullptr));
    if (host->m_stateFailure)
        std::rethrow_exception(std::exchange(host->m_stateFailure, nullptr));
}

QCoro::Task<void> CloudBridgeHostController::checkLocalBridge()
{
    QPointer<CloudBridgeHostController> self(this);
    const auto reply = co_await localRequest(QStringLiteral("/health"), QStringLiteral("GET"), std::nullopt,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(checkTimeout));
    if (reply.status != 200)
        throw cloudError(CloudHostText::bridgeUnavailable, 1);
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw requestError(RequestFailure(RequestFailure::Kind::NotJsonObject));
    const auto health = document.object();
    const auto bridgeID = jsonString(health, u"bridgeID").value_or(QString());
    if (!document.isObject() || jsonString(health, u"name") != QStringLiteral("Quillmar") || !isPlainUUID(bridgeID))
        throw cloudError(CloudHostText::bridgeUnavailable, 1);
    auto *host = requireAlive(self);
    if (host->m_hostID != bridgeID.toLower())
        host->useZone(bridgeID.toLower());
}

void CloudBridgeHostController::useZone(const QString &hostID)
{
    m_hostID = hostID;
    m_state = RelayHostState::load(relayFolder(), cloudZoneName(hostID));
    m_savedState.reset();
    m_inFlight.clear();
    // The host record of the new zone is written in this same cycle.
    m_lastHeartbeat = cloudDistantPast();
}

QCoro::Task<void> CloudBridgeHostController::saveHeartbeat()
{
    QPointer<CloudBridgeHostController> self(this);
    SharedAttempt<void>::Start start = [self, zone = cloudZoneName(m_hostID), epoch = m_epoch] {
        return requireAlive(self)->writeHeartbeat(zone, epoch);
    };
    co_await m_heartbeat.run(std::move(start));
}

QCoro::Task<void> CloudBridgeHostController::writeHeartbeat(QString zone, QUuid epoch)
{
    QPointer<CloudBridgeHostController> self(this);
    auto store = this->store();
    const CloudRecordID hostRecordID{zone, cloudHostRecordName};
    std::optional<CloudRecord> record;
    bool zoneMissing = false;
    try {
        record = co_await store->fetchRecord(hostRecordID);
    } catch (const QuillmarError &error) {
        zoneMissing = isCloudStoreError(error, CloudStoreErrorCode::ZoneNotFound);
        if (!zoneMissing && !isCloudStoreError(error, CloudStoreErrorCode::UnknownItem))
            throw;
    }
    // Saving the zone is a write: only the first heartbeat, or one after the zone was removed, needs it.
    if (zoneMissing)
        co_await store->saveZone(zone);
    if (!record)
        record = CloudRecord(cloudHostRecordType, hostRecordID);

    const auto settings =
        co_await requireAlive(self)->localRequest(QStringLiteral("/settings"), QStringLiteral("GET"), std::nullopt,
                                                  std::chrono::duration_cast<std::chrono::milliseconds>(checkTimeout));
    std::optional<QString> name;
    if (settings.status == 200)
        name = jsonString(parseJsonObject(settings.body), u"name");
    if (!name) {
        name = QSysInfo::machineHostName();
        if (name->isEmpty())
            name = QStringLiteral("Bridge");
    }
    // Hosting was turned off meanwhile: the record must not read as enabled again.
    if (requireAlive(self)->m_epoch != epoch)
        throw CancellationError();
    record->set(QStringLiteral("name"), *name);
    record->set(QStringLiteral("lastSeen"), store->now());
    record->set(QStringLiteral("enabled"), qint64(1));
    co_await store->saveRecord(*record);
    requireAlive(self)->m_lastHeartbeat = self->clock().now();
}

// ---- The local bridge ----

QCoro::Task<CloudBridgeReply> CloudBridgeHostController::localRequest(QString path, QString method,
                                                                      std::optional<QByteArray> body,
                                                                      std::chrono::milliseconds timeout)
{
    // Read for every request: the bridge may have written a new token since.
    QString token;
    QFile tokenFile(statePath(pairingTokenName));
    if (tokenFile.open(QIODevice::ReadOnly) && tokenFile.size() <= tokenFileLimit)
        token = QString::fromUtf8(tokenFile.read(tokenFileLimit)).trimmed();
    if (token.isEmpty() || hasControlCharacters(token) || token.contains(QChar::ReplacementCharacter))
        throw cloudError(CloudHostText::startBridgeFirst, 1);

    const auto port = m_options.port;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port) + path, QUrl::StrictMode);
    if (!url.isValid() || url.host() != QLatin1String("127.0.0.1") || url.port() != port)
        throw cloudError(CloudHostText::invalidDestination, 1);

    // The token goes only to a listener of this user: any local user can bind a free port.
    switch (m_options.portOwner(port)) {
    case LoopbackOwnership::NoListener:
        throw LocalBridgeUnreached(QStringLiteral("Could not connect to this computer’s bridge."));
    case LoopbackOwnership::SomeoneElse:
        throw LocalBridgeUnreached(QStringLiteral("Another program holds the bridge port 127.0.0.1:%1, so nothing "
                                                  "was sent to it. Quit that program and try again.")
                                       .arg(port));
    case LoopbackOwnership::Ours:
        break;
    }

    LoopbackHttpRequest request;
    request.port = port;
    request.method = method.toLatin1();
    request.target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()});
    if (body)
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = std::move(body);
    // One byte past what the relay carries tells a reply that is too large; the rest is never read.
    request.bodyLimit = cloudSizeLimit;
    request.idleTimeout = timeout;
    const auto reply = co_await sendLoopbackHttp(std::move(request), m_lifetime);
    co_return CloudBridgeReply{reply.body, reply.status};
}