// The start, stop and restart actions of LocalBridgeController.

#include "Core/Json.h"
#include "LocalHost/LocalBridgeController.h"

#include <QJsonArray>
#include <algorithm>

namespace {
constexpr int shutdownAttempts = 80;
constexpr int startAttempts = 60;

const QString startAction = QStringLiteral("start");
const QString stopAction = QStringLiteral("stop");
const QString restartAction = QStringLiteral("restart");
const QString snapshotPath = QStringLiteral("/events?snapshot=1");
const QString shutdownPath = QStringLiteral("/shutdown");
const QString forceKey = QStringLiteral("force");

// Busy: a running turn ("activeTurns": chat id to turn id, all text) or a pending request.
bool isBusy(const QJsonObject &snapshot)
{
    bool turns = false;
    if (const auto active = jsonObject(snapshot, u"activeTurns"); active && !active->isEmpty()) {
        turns = std::all_of(active->begin(), active->end(), [](const QJsonValue &value) { return value.isString(); });
    }
    const auto pending = jsonArray(snapshot, u"pending");
    return turns || (pending && !pending->isEmpty());
}
} // namespace

QCoro::Task<void> LocalBridgeController::perform(QString action, bool force, bool userInitiated)
{
    if (m_working)
        co_return;
    if (action == startAction && !userInitiated && manuallyStopped())
        co_return;

    QPointer<LocalBridgeController> self(this);
    setWorking(true);
    ++m_revision;
    setError(QString());
    const bool stoppedBefore = manuallyStopped();

    std::exception_ptr failure;
    try {
        const auto reply = co_await health();
        requireAlive(self);
        setRunning(reply.has_value());
        if (reply) {
            if (const auto id = jsonString(*reply, u"bridgeID"))
                setBridgeID(*id);
        }

        if ((action == stopAction || action == restartAction) && reply) {
            co_await shutDown(action, force, *reply);
            requireAlive(self);
            if (action == stopAction) {
                markStoppedByUser();
                co_return;
            }
            co_await startUp();
        } else if (action == startAction && reply) {
            markRunning(*reply);
        } else if (action == startAction || action == restartAction) {
            co_await startUp();
        } else if (action == stopAction) {
            markStoppedByUser();
        } else {
            throw bridgeControlError(QStringLiteral("Unknown bridge action"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (!self)
        std::rethrow_exception(failure);

    // A restart is no stop by hand: when it fails half-way, the automatic start at the next launch
    // must not be skipped because of it.
    if (action == restartAction)
        setManuallyStopped(stoppedBefore);
    setError(describeError(failure));
    setMessage(m_running ? QStringLiteral("Bridge is still running")
                         : QStringLiteral("Bridge control needs attention"));
    setWorking(false);
    std::rethrow_exception(failure);
}

QCoro::Task<void> LocalBridgeController::shutDown(QString action, bool force, QJsonObject health)
{
    QPointer<LocalBridgeController> self(this);
    const auto lifetime = m_lifetime;
    if (!force) {
        const auto snapshot = co_await request(snapshotPath);
        requireAlive(self);
        if (isBusy(snapshot))
            throw LocalBridgeBusy();
    }
    setMessage(action == restartAction ? QStringLiteral("Restarting bridge…") : QStringLiteral("Stopping bridge…"));
    QJsonObject body;
    body.insert(forceKey, force);
    co_await request(shutdownPath, body);
    requireAlive(self);
    setManuallyStopped(true);
    m_stoppingProcess = identifyBridgeProcess(health.value(QStringLiteral("bridgePid")));
    setStopping(true);

    for (int attempt = 0; attempt < shutdownAttempts; ++attempt) {
        co_await sleepFor(m_pollInterval, lifetime);
        const auto reply = co_await requireAlive(self)->health();
        requireAlive(self);
        if (!reply && (!m_stoppingProcess || !m_processAlive(*m_stoppingProcess))) {
            setStopping(false);
            m_stoppingProcess.reset();
            setRunning(false);
            co_return;
        }
    }
    throw bridgeControlError(
        QStringLiteral("The bridge is still shutting down. Wait and refresh before starting another copy."));
}

QCoro::Task<void> LocalBridgeController::startUp()
{
    if (m_stopping)
        throw bridgeControlError(
            QStringLiteral("The bridge is still shutting down. Wait for Stopped before pressing Start."));
    QPointer<LocalBridgeController> self(this);
    const auto lifetime = m_lifetime;
    setMessage(QStringLiteral("Starting bridge…"));
    m_launcher();

    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        co_await sleepFor(m_pollInterval, lifetime);
        const auto reply = co_await requireAlive(self)->health();
        requireAlive(self);
        if (reply) {
            markRunning(*reply);
            co_return;
        }
    }
    throw bridgeControlError(QStringLiteral("The bridge did not start. Choose Install / update bridge to repair it."));
}

QCoro::Task<void> LocalBridgeController::agentReady()
{
    QPointer<LocalBridgeController> self(this);
    const auto lifetime = m_lifetime;
    // The agent starts after the bridge answers; a busy computer may take a while longer for it.
    for (int attempt = 0; attempt < 2 * startAttempts; ++attempt) {
        try {
            const auto reply = co_await requireAlive(self)->health();
            if (reply && jsonBool(*reply, u"online") == true)
                co_return;
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // Not answering yet, or not at all: the clients find out for themselves.
        }
        co_await sleepFor(requireAlive(self)->m_pollInterval, lifetime);
    }
}
