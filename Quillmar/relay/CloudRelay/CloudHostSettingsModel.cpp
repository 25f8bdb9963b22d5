#include "CloudRelay/CloudHostSettingsModel.h"

#include "CloudRelay/CloudBridgeHostController.h"
#include "Core/Observable.h"
#include "Platform/UserDefaults.h"

const QString CloudHostSettingsModel::switchTitle = QStringLiteral("Host my bridge through my relay server");
const QString CloudHostSettingsModel::explanation =
    QStringLiteral("Your computers signed in to the same relay server can send commands to this computer. Chat "
                   "content and selected files will pass through your relay server. Keep Quillmar running in the "
                   "tray and the computer awake.");
const QString CloudHostSettingsModel::removeTitle = QStringLiteral("Remove this computer’s relay data…");
const QString CloudHostSettingsModel::confirmationTitle = QStringLiteral("Remove this computer’s relay data?");
const QString CloudHostSettingsModel::confirmationButton = QStringLiteral("Remove relay data");
const QString CloudHostSettingsModel::confirmationMessage =
    QStringLiteral("Deletes relay commands and replies and disconnects relay clients. Your local projects, chats "
                   "and bridge queue stay on this computer.");

namespace {
QCoro::Task<void> switchHosting(QPointer<CloudBridgeHostController> host, bool on)
{
    co_await requireAlive(host)->setEnabled(on);
}
} // namespace

CloudHostSettingsModel::CloudHostSettingsModel(CloudBridgeHostController &host, QObject *parent)
    : QObject(parent), m_host(&host)
{
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == cloudHostEnabledKey)
            Q_EMIT enabledChanged();
    });
    connect(&host, &CloudBridgeHostController::statusChanged, this, &CloudHostSettingsModel::statusChanged);
    connect(&host, &CloudBridgeHostController::runningChanged, this, &CloudHostSettingsModel::statusChanged);
}

bool CloudHostSettingsModel::enabled() const
{
    if (m_host)
        return m_host->enabled();
    return UserDefaults::standard().boolFor(cloudHostEnabledKey);
}

void CloudHostSettingsModel::setEnabled(bool on)
{
    if (!m_host) {
        if (on != enabled())
            UserDefaults::standard().setBool(cloudHostEnabledKey, on);
        return;
    }
    // The host stores the flag before the task first waits.
    detach(switchHosting(m_host, on));
}

bool CloudHostSettingsModel::statusIsGood() const
{
    return m_host && m_host->running();
}

void CloudHostSettingsModel::setConfirmingRemoval(bool confirming)
{
    assignProperty(this, m_confirmingRemoval, confirming, &CloudHostSettingsModel::confirmingRemovalChanged);
}

void CloudHostSettingsModel::requestRemoval()
{
    setConfirmingRemoval(true);
}

void CloudHostSettingsModel::cancelRemoval()
{
    setConfirmingRemoval(false);
}

void CloudHostSettingsModel::confirmRemoval()
{
    setConfirmingRemoval(false);
    detach(removeRelayData());
}

QCoro::Task<void> CloudHostSettingsModel::removeRelayData()
{
    QPointer<CloudHostSettingsModel> self(this);
    auto host = m_host;
    // The host turns hosting off itself; writing the flag here again could undo the user turning it back on.
    try {
        co_await requireAlive(host)->removeRelayData();
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // Shown where it was asked for; a closed view leaves it to the host's status.
        if (self)
            assignProperty(self.data(), self->m_error, describeError(std::current_exception()),
                           &CloudHostSettingsModel::errorChanged);
    }
}
