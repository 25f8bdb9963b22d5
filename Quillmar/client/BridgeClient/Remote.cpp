#include "BridgeClient/Remote.h"

#include "BridgeClient/BridgeParts.h"
#include "BridgeClient/BridgeSession.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/LocalBridgeHost.h"
#include "BridgeClient/RemoteKeys.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "Core/ShownText.h"
#include "Notifications/ApprovalNotifications.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QPointer>

namespace {
const QString defaultEndpoint = QStringLiteral("http://127.0.0.1:19876");
// The connection line and the error line carry texts of the bridge (its name, its error sentences,
// an agent's error report); a line is shown whole up to these lengths.
constexpr qsizetype connectionMessageLimit = 500;
constexpr qsizetype errorLimit = 4000;
} // namespace

Remote::Remote(const QString &profileID, QObject *parent) : Remote(profileID, false, parent) {}

Remote::Remote(const QString &profileID, bool local, QObject *parent)
    : BridgeClient(parent), m_profileID(profileID), m_local(local)
{
    m_session = new BridgeSession(120, this);
    m_eventSession = new BridgeSession(120, this);
    m_downloadSession = new BridgeSession(900, this);
    restoreConnectionState();
    restoreState(local);

    m_parts = std::make_unique<BridgeParts>(*this, Clock::system());
    ApprovalNotifications::shared().observe(*this);

    onSnapshot([this](const QJsonObject &reply) {
        if (const auto build = jsonString(reply, u"bridgeBuild"))
            setBridgeBuild(*build);
        // A code redeemed while no event reached this client is caught by the next snapshot.
        const auto used = jsonArray(reply, u"redeemedPairingCodes").value_or(QJsonArray());
        if (!m_pairingCode.isEmpty() && used.contains(QJsonValue(m_pairingCode)))
            setPairingCodeUsed(true);
    });
    onEvent(QStringLiteral("bridge/pairing/redeemed"), EventStage::Apply, [this](const BridgeEvent &event) {
        if (!m_pairingCode.isEmpty() && jsonString(event.params, u"code") == m_pairingCode)
            setPairingCodeUsed(true);
    });

    m_parts->startBackgroundWork();
}

Remote::~Remote()
{
    if (m_connectionDriver)
        m_connectionDriver->stop(false);
    m_libraryLoader.cancel();
}

ChatsState &Remote::chats() const
{
    return m_parts->chats;
}

QueueState &Remote::queue() const
{
    return m_parts->queue;
}

ApprovalsState &Remote::approvals() const
{
    return m_parts->approvals;
}

ProjectsState &Remote::projects() const
{
    return m_parts->projects;
}

UsageState &Remote::usage() const
{
    return m_parts->usage;
}

DesktopState &Remote::desktop() const
{
    return m_parts->desktop;
}

void Remote::restoreConnectionState()
{
    m_endpoint = UserDefaults::standard().string(QStringLiteral("endpoint")).value_or(defaultEndpoint);
    m_token = readKeychainItem(QStringLiteral("pairing"));
}

void Remote::restoreState(bool local)
{
    auto &defaults = UserDefaults::standard();
    // The endpoint and the first profile's token are already read (restoreConnectionState).
    setMenuBarOnly(defaults.boolFor(RemoteKeys::menuBarOnly));
    assignProperty(this, m_bridgeID, defaults.string(profileKey(RemoteKeys::bridgeID)).value_or(QString()),
                   &Remote::bridgeIDChanged);
    setToken(readKeychainItem(m_profileID));
    if (const auto endpoint = defaults.string(profileKey(RemoteKeys::endpoint)))
        setEndpoint(*endpoint);
    if (!local)
        return;
    if (auto *host = LocalBridgeHost::installed(); host && m_token.isEmpty())
        setToken(host->pairingToken());
    ActivationPolicy::shared().setPolicy(m_menuBarOnly ? ActivationPolicy::Policy::Accessory
                                                       : ActivationPolicy::Policy::Regular);
}

// ---- Events ----

void Remote::onEvent(const QString &method, EventStage stage, EventHandler handler)
{
    m_eventHandlers.add(method, stage, std::move(handler));
}

void Remote::onSnapshot(SnapshotHandler handler)
{
    m_snapshotHandlers.append(std::move(handler));
}

void Remote::dispatchEvent(const QJsonObject &event)
{
    m_eventHandlers.dispatch(BridgeEvent::parse(event));
}

void Remote::applySnapshot(const QJsonObject &reply)
{
    for (const auto &handler : std::as_const(m_snapshotHandlers))
        handler(reply);
}

// ---- Properties ----

void Remote::setToken(const QString &token)
{
    assignProperty(this, m_token, token, &Remote::tokenChanged);
}

void Remote::setConnectionMessage(const QString &message)
{
    assignProperty(this, m_connectionMessage,
                   cappedText(withoutControls(message, LineBreaks::Replaced), connectionMessageLimit),
                   &Remote::connectionMessageChanged);
}

void Remote::setBridgeBuild(const QString &build)
{
    assignProperty(this, m_bridgeBuild, build, &Remote::bridgeBuildChanged);
}

std::function<QCoro::Task<void>(QString thread, QString text)> Remote::projectReferenceHook() const
{
    if (!prepareProjectReferences)
        return {};
    return [hook = prepareProjectReferences](QString thread, QString text) { return hook(thread, text); };
}

void Remote::setError(const QString &error)
{
    assignProperty(this, m_error, cappedText(withoutControls(error, LineBreaks::Kept), errorLimit),
                   &Remote::errorChanged);
}

void Remote::setHostRunning(bool running)
{
    assignProperty(this, m_hostRunning, running, &Remote::hostRunningChanged);
}

void Remote::setPairingCode(const QString &code)
{
    if (assignProperty(this, m_pairingCode, code, &Remote::pairingCodeChanged))
        setPairingCodeUsed(false);
}

void Remote::setPairingCodeUsed(bool used)
{
    assignProperty(this, m_pairingCodeUsed, used, &Remote::pairingCodeUsedChanged);
}

void Remote::setPairingExpires(const QDateTime &expires)
{
    assignProperty(this, m_pairingExpires, expires, &Remote::pairingExpiresChanged);
}

void Remote::setMenuBarOnly(bool menuBarOnly)
{
    assignProperty(this, m_menuBarOnly, menuBarOnly, &Remote::menuBarOnlyChanged);
}

void Remote::setMachineName(const QString &name)
{
    assignProperty(this, m_machineName, name, &Remote::machineNameChanged);
}

void Remote::setCloseCodexWhenIdle(bool close)
{
    assignProperty(this, m_closeCodexWhenIdle, close, &Remote::closeCodexWhenIdleChanged);
}
