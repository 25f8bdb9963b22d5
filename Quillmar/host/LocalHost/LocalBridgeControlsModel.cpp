#include "LocalHost/LocalBridgeControlsModel.h"

#include "Core/Async.h"
#include "Core/Observable.h"
#include "LocalHost/LocalBridgeController.h"

#include <QUrl>

namespace {
const QString stopAction = QStringLiteral("stop");
const QString restartAction = QStringLiteral("restart");

// Holds nothing of the model, which may go away with its window while the action runs.
QCoro::Task<void> runDetached(QPointer<LocalBridgeController> bridge, QString action, bool force,
                              LocalBridgeControlsModel::FleetClients clients,
                              std::function<void(QString)> refusedAsBusy)
{
    try {
        co_await requireAlive(bridge)->perform(action, force, true);
    } catch (const LocalBridgeBusy &) {
        refusedAsBusy(action);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &) {
        // The controller's error and message already show it.
        co_return;
    }
    if (action == stopAction || !clients)
        co_return;
    // A client that connects before the bridge's agent is up is refused and waits for its next try.
    co_await requireAlive(bridge)->agentReady();
    co_await reconnectLocalClients(requireAlive(bridge)->bridgeID(), clients());
}
} // namespace

bool belongsToLocalBridge(const QString &controllerBridgeID, const LocalBridgeClient &client)
{
    if (!controllerBridgeID.isEmpty() && controllerBridgeID == client.bridgeID)
        return true;
    const QUrl url(client.endpoint, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const auto host = url.host();
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost");
}

QCoro::Task<void> reconnectLocalClients(QString controllerBridgeID, QList<LocalBridgeClient> clients)
{
    for (const auto &client : clients) {
        if (client.token.isEmpty() || !client.startConnection || !belongsToLocalBridge(controllerBridgeID, client))
            continue;
        try {
            co_await client.startConnection();
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // The client shows its own connection state and keeps retrying.
        }
    }
}

LocalBridgeControlsModel::LocalBridgeControlsModel(LocalBridgeController &bridge, QObject *parent)
    : QObject(parent), m_bridge(&bridge)
{
    for (auto signal : {&LocalBridgeController::runningChanged, &LocalBridgeController::workingChanged,
                        &LocalBridgeController::stoppingChanged})
        connect(&bridge, signal, this, &LocalBridgeControlsModel::stateChanged);
}

bool LocalBridgeControlsModel::canStart() const
{
    return !m_bridge->running() && !m_bridge->working() && !m_bridge->stopping();
}

bool LocalBridgeControlsModel::canStop() const
{
    return m_bridge->running() && !m_bridge->working() && !m_bridge->stopping();
}

bool LocalBridgeControlsModel::canRestart() const
{
    return canStop();
}

bool LocalBridgeControlsModel::showsProgress() const
{
    return m_bridge->working() || m_bridge->stopping();
}

QString LocalBridgeControlsModel::confirmationTitle() const
{
    return m_action == restartAction ? QStringLiteral("Restart the busy bridge?")
                                     : QStringLiteral("Stop the busy bridge?");
}

QString LocalBridgeControlsModel::confirmationButton() const
{
    return m_action == restartAction ? QStringLiteral("Restart now") : QStringLiteral("Stop now");
}

QString LocalBridgeControlsModel::confirmationMessage()
{
    return QStringLiteral("This may interrupt running Codex work or an installation. Queued requests are kept.");
}

QCoro::Task<void> LocalBridgeControlsModel::runAction(QString action, bool force)
{
    QPointer<LocalBridgeControlsModel> self(this);
    auto refusedAsBusy = [self](QString refused) {
        if (!self)
            return;
        self->setAction(refused);
        self->setConfirmation(true);
    };
    return runDetached(m_bridge, std::move(action), force, m_fleetClients, refusedAsBusy);
}

void LocalBridgeControlsModel::run(const QString &action, bool force)
{
    detach(runAction(action, force));
}

void LocalBridgeControlsModel::confirm()
{
    setConfirmation(false);
    run(m_action, true);
}

void LocalBridgeControlsModel::cancelConfirmation()
{
    setConfirmation(false);
}

void LocalBridgeControlsModel::setConfirmation(bool value)
{
    assignProperty(this, m_confirmation, value, &LocalBridgeControlsModel::confirmationChanged);
}

void LocalBridgeControlsModel::setAction(const QString &value)
{
    assignProperty(this, m_action, value, &LocalBridgeControlsModel::actionChanged);
}
