#include "BridgeClient/BridgeAgent.h"
#include "BridgeClient/BridgeParts.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/BuildGate.h"
#include "BridgeClient/EventsReply.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/RelayRoute.h"
#include "BridgeClient/Remote.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace {
// The first build that holds a direct poll open until an event arrives, and how long it is asked to.
constexpr qint64 longPollBuild = 62;
constexpr std::chrono::milliseconds longPollWait{10'000};

QCoro::Task<void> nothing()
{
    co_return;
}

} // namespace

QCoro::Task<void> Remote::startConnection()
{
    return connectionDriver()->start();
}

BridgeConnectionDriver *Remote::connectionDriver()
{
    if (!m_connectionDriver) {
        QPointer<Remote> self(this);
        m_connectionDriver = std::make_unique<BridgeConnectionDriver>(
            [self](CancellationToken cancel) { return self ? self->handshake(cancel) : nothing(); },
            [self](bool resync, CancellationToken cancel) {
                return self ? self->pollEvents(resync, cancel) : nothing();
            },
            [self](const BridgeConnectionDriver::State &state) {
                if (self)
                    self->connectionStateChanged(state);
            },
            // Read at each back-off, so that a delay set after the driver was made still counts.
            [self](int attempt) {
                return self && self->connectionDelay ? self->connectionDelay(attempt) : reconnectDelay(attempt);
            });
    }
    return m_connectionDriver.get();
}

QCoro::Task<void> Remote::handshake(CancellationToken cancel)
{
    QPointer<Remote> self(this);
    const auto wording = routeWording();
    // A reply that drips in cannot hold the connection attempt for the session's whole limit.
    const auto answer = co_await exchange(QStringLiteral("/health"), std::nullopt, std::nullopt,
                                          eventPollTiming.handshakeDeadline, cancel);
    cancel.checkCancellation();
    auto *remote = requireAlive(self);
    // "No Content" is no report that the agent is offline: the reply is malformed.
    if (answer.status == 204)
        throw RequestFailed(RequestFailure::Kind::NotJsonObject);
    const auto reply = replyObject(answer, wording);
    const auto agent = BridgeAgent::fromHealth(reply);
    if (jsonBool(reply, u"online") != true) {
        // An agent on its way up is worth waiting for; the caller can tell it from a fault.
        if (agent.isStarting())
            throw AgentStarting(agent);
        throw bridgeError(agent.offlineSentence());
    }
    const auto bridgeID = jsonString(reply, u"bridgeID").value_or(QString());
    if (remote->validateBridgeIdentity)
        remote->validateBridgeIdentity(bridgeID);
    saveKeychainItem(remote->m_token, remote->m_profileID);
    UserDefaults::standard().setString(QStringLiteral("endpoint-") + remote->m_profileID, remote->m_endpoint);
    remote->setBridgeBuild(jsonString(reply, u"build").value_or(QString()));
    remote->applyBridgeIdentity(bridgeID);

    // A first handshake, a log that went backwards or a new log starts at the bridge's position;
    // otherwise the next poll fetches what the client missed while away.
    const qint64 sequence = jsonInteger(reply, u"sequence").value_or(0);
    const auto epoch = jsonString(reply, u"eventEpoch").value_or(QString());
    if (!remote->m_hasHandshake || sequence < remote->m_cursor)
        remote->m_cursor = sequence;
    else if (!epoch.isEmpty() && !remote->m_serverEventEpoch.isEmpty() && epoch != remote->m_serverEventEpoch)
        remote->m_cursor = sequence;
    remote->m_hasHandshake = true;
    remote->m_serverEventEpoch = epoch;

    remote->m_libraryLoader.cancel();
    remote->m_libraryLoader = {};
    remote->startLibraryLoad();
}

QCoro::Task<void> Remote::pollEvents(bool resync, CancellationToken cancel)
{
    QPointer<Remote> self(this);
    const auto timing = eventPollTiming;

    if (cloudHostID(m_endpoint)) {
        QString path = QStringLiteral("/events?after=") + QString::number(m_cursor);
        if (resync)
            path += QStringLiteral("&snapshot=1");
        path += QStringLiteral("&compact=1&wait=0");
        const auto wording = routeWording();
        const auto pause = std::chrono::milliseconds(qint64(relayPollPause * 1000));
        const auto reply = co_await exchange(path, std::nullopt, std::nullopt, std::nullopt, cancel);
        auto events = co_await readEventsReply(reply, wording);
        co_await requireAlive(timing.clock)->sleep(pause, cancel);
        co_await requireAlive(self)->applyEventsReplyInSlices(std::move(events), cancel);
        co_return;
    }

    // Whatever build the bridge says it is, a poll answered at once is not followed by another in a tight
    // loop; one that the bridge held for the interval is followed at once.
    if (m_lastPollStart.isValid()) {
        const std::chrono::milliseconds since(m_lastPollStart.msecsTo(requireAlive(timing.clock)->now()));
        // A clock set back counts as no time passed.
        const auto wait = std::clamp(timing.pollInterval - since, std::chrono::milliseconds(0), timing.pollInterval);
        if (wait.count() > 0) {
            co_await timing.clock->sleep(wait, cancel);
            requireAlive(self);
        }
    }
    m_lastPollStart = requireAlive(timing.clock)->now();

    const bool longPoll = bridgeBuildAtLeast(m_bridgeBuild, longPollBuild);
    QString path = QStringLiteral("/events?after=") + QString::number(m_cursor);
    if (resync)
        path += QStringLiteral("&snapshot=1");
    if (longPoll)
        path += QStringLiteral("&compact=1&wait=10");
    auto built = urlRequest(path);
    built.setTimeout(60);
    // The whole reply has a deadline: a body that drips in byte by byte cannot hold the connection.
    const ReplyLimits limits(replyLimit(path),
                             (longPoll ? longPollWait : std::chrono::milliseconds(0)) + timing.replyMargin);
    const auto reply = co_await sendRequest(m_eventSession, std::move(built), limits, cancel);
    if (reply.status != 200)
        throw RequestFailed(RequestFailure(RequestFailure::Kind::UnusableStatus, reply.status));
    auto events = co_await readEventsReply(reply);
    co_await requireAlive(self)->applyEventsReplyInSlices(std::move(events), cancel);
}

void Remote::applyEventsReply(const QJsonObject &reply, const CancellationToken &cancel)
{
    cancel.checkCancellation();
    const EventsReply read(reply);
    beginEventsReply(read.reply);
    dispatchEvents(read, 0, QDeadlineTimer(QDeadlineTimer::Forever));
    finishEventsReply(read.reply);
}

QCoro::Task<void> Remote::applyEventsReplyInSlices(EventsReply reply, CancellationToken cancel)
{
    QPointer<Remote> self(this);
    const auto slice = eventPollTiming.applySlice;
    cancel.checkCancellation();
    beginEventsReply(reply.reply);
    qsizetype next = 0;
    bool sliced = false;
    while (true) {
        next = requireAlive(self)->dispatchEvents(reply, next, QDeadlineTimer(slice));
        if (next == reply.events.size())
            break;
        // Back to the event loop, so that the windows paint and take input; a cancellation ends the wait.
        co_await sleepFor(std::chrono::milliseconds(0), cancel);
        sliced = true;
    }
    requireAlive(self)->finishEventsReply(reply.reply);
    if (sliced)
        releaseInBackground(std::move(reply));
}

void Remote::beginEventsReply(const QJsonObject &reply)
{
    m_parts->approvals.applyPending(reply);
    m_parts->projects.applyOutgoingProjectRequests(reply);
}

qsizetype Remote::dispatchEvents(const EventsReply &reply, qsizetype next, const QDeadlineTimer &deadline)
{
    const auto count = reply.events.size();
    while (next < count) {
        m_eventHandlers.dispatch(reply.event(next++));
        if (deadline.hasExpired())
            break;
    }
    return next;
}

void Remote::finishEventsReply(const QJsonObject &reply)
{
    // Only once every event before it is applied: a reply cut short is fetched again, never skipped.
    if (const auto cursor = jsonInteger(reply, u"cursor"))
        m_cursor = *cursor;

    applySnapshot(reply);

    m_parts->projects.startProjectRefresh();

    if (jsonBool(reply, u"gap") == true)
        startGapRecovery();
}

void Remote::startGapRecovery()
{
    // One recovery at a time: a gap while one runs asks for one more pass once it ends, not a second beside it.
    if (!m_gapRecovery.isFinished()) {
        m_gapRecoveryAgain = true;
        return;
    }
    QPointer<Remote> self(this);
    m_gapRecovery = TaskHandle::start([self](const CancellationToken &) { return recoverFromGaps(self); });
}

QCoro::Task<void> Remote::recoverFromGaps(QPointer<Remote> self)
{
    do {
        requireAlive(self)->m_gapRecoveryAgain = false;
        co_await self->chats().recoverFromGap();
    } while (requireAlive(self)->m_gapRecoveryAgain);
}

void Remote::cancelGapRecovery()
{
    // Only the passes still owed go: they belong to the connection that is gone. The pass under way ends on
    // its own (its reloads are ordinary requests, not the connection's), so that two never run at once.
    m_gapRecoveryAgain = false;
}

void Remote::connectionStateChanged(const BridgeConnectionDriver::State &state)
{
    using Kind = BridgeConnectionDriver::State::Kind;
    const QString &name = m_machineName;
    bool connected = false;
    bool working = false;
    QString message;
    switch (state.kind) {
    case Kind::Connecting:
        working = true;
        message = QStringLiteral("Connecting to ") + (name.isEmpty() ? QStringLiteral("this computer") : name) +
                  QStringLiteral("\u2026");
        break;
    case Kind::Connected:
        connected = true;
        break;
    case Kind::Disconnected:
        message = QStringLiteral("Disconnected from ") + (name.isEmpty() ? QStringLiteral("this computer") : name) +
                  QStringLiteral(".");
        break;
    case Kind::Reconnecting:
        message = (name.isEmpty() ? QStringLiteral("This computer") : name) +
                  QStringLiteral(" is offline or unavailable. Retrying automatically. ") + state.text;
        break;
    }
    assignProperty(this, m_connected, connected, &Remote::connectedChanged);
    assignProperty(this, m_connectionWorking, working, &Remote::connectionWorkingChanged);
    setConnectionMessage(message);
}

void Remote::setEndpoint(const QString &endpoint)
{
    if (assignProperty(this, m_endpoint, endpoint, &Remote::endpointChanged))
        resetConnection();
}

void Remote::resetConnection()
{
    connectionDriver()->stop(false);
    connectionStateChanged(BridgeConnectionDriver::State::disconnected());
    m_libraryLoader.cancel();
    m_libraryLoader = {};
    // The stored endpoint is restored before the parts exist.
    if (m_parts)
        m_parts->projects.stopProjectRefresh();
    cancelGapRecovery();
    // Another endpoint is another bridge: its first poll goes at once.
    m_lastPollStart = QDateTime();
    m_hasHandshake = false;
    m_serverEventEpoch.clear();
    assignProperty(this, m_connected, false, &Remote::connectedChanged);
}

QCoro::Task<void> Remote::startLocalBridge(bool userInitiated)
{
    auto *host = LocalBridgeHost::installed();
    if (!host)
        co_return;
    QPointer<Remote> self(this);
    const bool running = co_await host->start(userInitiated);
    requireAlive(self)->setHostRunning(running);
}

void Remote::reconnect()
{
    m_libraryLoader.cancel();
    cancelGapRecovery();

    auto *previous = m_eventSession;
    m_eventSession = new BridgeSession(120, this);
    if (previous) {
        previous->invalidateAndCancel();
        previous->deleteLater();
    }

    if (!m_connectionDriver || !m_connectionDriver->isWanted())
        return;
    m_connectionDriver->stop(true);
    QPointer<BridgeConnectionDriver> driver(m_connectionDriver.get());
    auto restart = [](QPointer<BridgeConnectionDriver> driver) -> QCoro::Task<void> {
        try {
            co_await requireAlive(driver)->start();
        } catch (...) {
            // The driver shows the failure as its state and keeps retrying.
        }
    };
    restart(driver);
}
