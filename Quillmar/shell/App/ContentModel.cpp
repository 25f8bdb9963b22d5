#include "App/ContentModel.h"

#include "App/HostNavigation.h"
#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Core/Json.h"
#include "Core/Observable.h"
#include "LocalHost/BridgeRuntime.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/NotificationRequests.h"
#include "Notifications/PushNotifications.h"
#include "Platform/UserDefaults.h"
#include "Registration/RegistrationRelay.h"

namespace {
// Each opened link resolves on its own; when two overlap, the one that finishes last is shown.
QCoro::Task<void> openProjectLink(QPointer<ContentModel> model, ProjectReference reference)
{
    try {
        auto hosted = co_await requireAlive(model)->fleet().resolveProjectReference(std::move(reference));
        auto &fleet = requireAlive(model)->fleet();
        fleet.setRequestedProject(std::move(hosted));
        fleet.setRequestedSection(ContentModel::Projects);
    } catch (const CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        requireAlive(model)->remote().setError(describeError(error));
    }
}
} // namespace

ScenePhase scenePhaseOf(bool visible, bool minimized, bool active)
{
    if (!visible || minimized)
        return ScenePhase::Background;
    return active ? ScenePhase::Active : ScenePhase::Inactive;
}

const QString ContentModel::freshSetupOfferedKey = QStringLiteral("fresh-setup-offered");

const QStringList ContentModel::questionMethods{QStringLiteral("item/tool/requestUserInput"),
                                                QStringLiteral("mcpServer/elicitation/request")};

const QList<ContentModel::Tab> &ContentModel::tabs()
{
    static const QList<Tab> tabs{
        {QStringLiteral("Chats"), QStringLiteral("bubble.left.and.bubble.right"), Chats},
        {QStringLiteral("Projects"), QStringLiteral("folder"), Projects},
        {QStringLiteral("Browser"), QStringLiteral("globe"), Browser},
        {QStringLiteral("Queue"), QStringLiteral("tray.full"), Queue},
        {QStringLiteral("App Store"), QStringLiteral("bag"), AppStore},
        {QStringLiteral("Downloads"), QStringLiteral("arrow.down.circle"), Downloads},
        {QStringLiteral("Reports"), QStringLiteral("envelope.badge"), Reports},
        {QStringLiteral("Usage"), QStringLiteral("chart.bar"), Usage},
        {QStringLiteral("Bridges"), QStringLiteral("network"), Bridges},
    };
    return tabs;
}

ContentModel::ContentModel(BridgeFleet &fleet, BridgeClient &remote, NotificationRequests &requests,
                           HostNavigation &navigation, Actions actions, RegistrationRelay *registration,
                           QObject *parent)
    : QObject(parent), m_fleet(fleet), m_remote(remote), m_requests(requests), m_navigation(navigation),
      m_actions(std::move(actions)), m_registration(registration)
{
    m_pendingIdentities = pendingIdentities();

    connect(&m_navigation, &HostNavigation::revisionChanged, this, &ContentModel::handleNavigation);
    connect(&m_fleet, &BridgeFleet::requestedSectionChanged, this, &ContentModel::requestedSectionChanged);
    connect(&m_fleet, &BridgeFleet::pendingRequestsChanged, this, &ContentModel::fleetChanged);
    connect(this, &ContentModel::showApprovalsChanged, this, &ContentModel::openRequests);
    connect(&m_requests, &NotificationRequests::reportsRequestedChanged, this, &ContentModel::reportsRequestedChanged);
    connect(&m_requests, &NotificationRequests::reviewRequestedChanged, this, &ContentModel::reviewRequestedChanged);
    connect(&m_remote, &BridgeClient::connectedChanged, this, [this] { connectedChanged(m_remote.connected()); });
    m_reportsPreference.setProfileID(reportProfile());
    connect(&m_requests, &NotificationRequests::reportProfileChanged, this,
            [this] { m_reportsPreference.setProfileID(reportProfile()); });
}

void ContentModel::setSection(int tag)
{
    assignProperty(this, m_section, tag, &ContentModel::sectionChanged);
}

void ContentModel::chooseSection(int tag)
{
    m_firstConnectionPending = false;
    setSection(tag);
}

void ContentModel::setShowApprovals(bool show)
{
    assignProperty(this, m_showApprovals, show, &ContentModel::showApprovalsChanged);
}

void ContentModel::setShowFreshSetup(bool show)
{
    assignProperty(this, m_showFreshSetup, show, &ContentModel::showFreshSetupChanged);
}

void ContentModel::startupTask()
{
    // A computer that only uses other computers' bridges is asked once; the Bridges tab installs later.
    auto &defaults = UserDefaults::standard();
    setShowFreshSetup(freshSetupDue(bridgeRuntimeInstalled(), defaults.boolFor(freshSetupOfferedKey)));
    if (m_showFreshSetup)
        defaults.setBool(freshSetupOfferedKey, true);

    // The relay lives for the process; a window of a main window that has gone is not opened.
    if (m_registration) {
        QPointer<ContentModel> self(this);
        const auto opener = [self](WindowID window) {
            return [self, window] {
                if (self)
                    self->m_actions.openWindow(window);
            };
        };
        m_registration->setShowRecipient(opener(WindowID::RegistrationStatus));
        m_registration->setShowPublisher(opener(WindowID::RegistrationPublisher));
        m_registration->startPolling();
    }
    m_fleet.start();
    PushNotifications::shared().attach(&m_fleet);

    if (m_requests.reviewRequested() || m_fleet.pendingQuestionCount() >= 1) {
        setShowApprovals(true);
        m_requests.setReviewRequested(false);
    }
}

void ContentModel::openURL(const QString &link)
{
    if (const auto reference = ProjectReference::fromUrl(link)) {
        detach(openProjectLink(this, *reference));
        return;
    }
    if (const auto name = hostWindowID(link))
        m_navigation.request(*name);
}

void ContentModel::handleNavigation()
{
    const auto destination = m_navigation.destination();
    if (const auto window = windowID(destination);
        window == WindowID::BridgeControls || window == WindowID::BridgeSetup) {
        m_actions.openWindow(*window);
    } else if (destination == QLatin1String("downloads")) {
        setSection(Downloads);
        m_actions.showWindow();
    } else if (destination == QLatin1String("permissions")) {
        setSection(Browser);
        m_actions.showWindow();
    }
    m_actions.activate();
}

void ContentModel::requestedSectionChanged()
{
    const auto requested = m_fleet.requestedSection();
    if (!requested)
        return;
    setSection(*requested);
    m_fleet.setRequestedSection(std::nullopt);
}

void ContentModel::openRequests()
{
    if (!m_showApprovals)
        return;
    m_actions.openWindow(WindowID::Requests);
    m_actions.activate();
    setShowApprovals(false);
}

void ContentModel::pendingChanged(const QStringList &oldIdentities, const QStringList &newIdentities)
{
    if (newIdentities.isEmpty()) {
        setShowApprovals(false);
        return;
    }
    for (const auto &hosted : pendingRequests()) {
        if (!questionMethods.contains(hosted.request.method()))
            continue;
        if (!oldIdentities.contains(hosted.identity())) {
            setShowApprovals(true);
            return;
        }
    }
}

void ContentModel::reportsRequestedChanged()
{
    if (!m_requests.reportsRequested())
        return;
    if (m_actions.isFrontWindow && !m_actions.isFrontWindow())
        return;
    setSection(Reports);
    m_requests.setReportsRequested(false);
}

void ContentModel::reviewRequestedChanged()
{
    if (!m_requests.reviewRequested())
        return;
    setShowApprovals(true);
    m_requests.setReviewRequested(false);
    m_actions.openWindow(WindowID::Requests);
    m_actions.activate();
}

void ContentModel::scenePhaseChanged(ScenePhase oldPhase, ScenePhase newPhase)
{
    if (newPhase != ScenePhase::Active)
        return;
    // The user may have changed the desktop's notification settings meanwhile.
    detach(ApprovalNotifications::shared().refreshAccessStatus());
    if (oldPhase == ScenePhase::Background)
        m_fleet.reconnectAll();
    if (m_fleet.pendingQuestionCount() >= 1)
        setShowApprovals(true);
}

void ContentModel::connectedChanged(bool connected)
{
    if (!connected)
        return;
    if (std::exchange(m_firstConnectionPending, false) && m_section == Bridges)
        setSection(Chats);
}

bool ContentModel::freshSetupDue(bool runtimeInstalled, bool offeredBefore)
{
    return !runtimeInstalled && !offeredBefore;
}

QList<HostedRequest> ContentModel::pendingRequests() const
{
    return m_fleet.pendingRequests();
}

QStringList ContentModel::pendingIdentities() const
{
    QStringList identities;
    for (const auto &hosted : pendingRequests())
        identities.append(hosted.identity());
    return identities;
}

QString ContentModel::bannerText() const
{
    return QStringLiteral("%1 request(s) need your response").arg(pendingRequests().size());
}

QString ContentModel::bannerSymbol() const
{
    return m_fleet.pendingQuestionCount() >= 1 ? QStringLiteral("questionmark.bubble.fill")
                                               : QStringLiteral("hand.raised.fill");
}

QString ContentModel::bannerAccessibleName() const
{
    return QStringLiteral("Review %1 pending requests").arg(pendingRequests().size());
}

QString ContentModel::machineCountText() const
{
    return QStringLiteral("%1/%2 machines connected")
        .arg(m_fleet.connectedMachineCount())
        .arg(m_fleet.profiles().size());
}

QString ContentModel::reportProfile() const
{
    return m_requests.reportProfile();
}

void ContentModel::dismissError()
{
    m_remote.setError(QString());
}

void ContentModel::fleetChanged()
{
    auto identities = pendingIdentities();
    if (identities == m_pendingIdentities)
        return;
    const auto old = std::exchange(m_pendingIdentities, std::move(identities));
    pendingChanged(old, m_pendingIdentities);
    Q_EMIT pendingRequestsChanged();
}
