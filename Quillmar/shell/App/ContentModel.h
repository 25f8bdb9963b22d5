#pragma once

#include "App/WindowID.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/PreferredProfile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class BridgeClient;
class HostNavigation;
class NotificationRequests;
class RegistrationRelay;

// Whether a window is in front and focused (active), shown but not focused (inactive), or
// minimised or hidden (background).
enum class ScenePhase
{
    Active,
    Inactive,
    Background
};
ScenePhase scenePhaseOf(bool visible, bool minimized, bool active);

// The state and rules of one main window: its selected tab, the start-up task, links, host
// navigation, tab requests, the pending-request banner and the rules that open the "requests" window.
class ContentModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(bool showApprovals READ showApprovals WRITE setShowApprovals NOTIFY showApprovalsChanged)
    Q_PROPERTY(bool showFreshSetup READ showFreshSetup WRITE setShowFreshSetup NOTIFY showFreshSetupChanged)

public:
    // Tab tags; other screens ask for a tab by its tag through the fleet's requested section.
    enum Tag
    {
        Chats = 0,
        Projects = 1,
        Browser = 2,
        Usage = 3,
        Bridges = 4,
        Downloads = 5,
        Queue = 6,
        Reports = 7,
        AppStore = 8
    };

    struct Tab
    {
        QString label;
        QString symbol;
        int tag;
    };
    // The nine tabs in display order.
    static const QList<Tab> &tabs();

    static const QStringList questionMethods;
    // Set once the first-run sheet has been offered on this device; it is not offered again by itself.
    static const QString freshSetupOfferedKey;

    struct Actions
    {
        OpenWindow openWindow;
        // Brings the application forward.
        std::function<void()> activate;
        // Shows this main window in front (un-minimised).
        std::function<void()> showWindow;
        // Whether this main window is the one in front, which takes the notification controller's
        // reports request when several are open.
        std::function<bool()> isFrontWindow;
    };

    // The start-up task gives `registration`, where there is one, this window's registration windows and
    // starts its polling.
    ContentModel(BridgeFleet &fleet, BridgeClient &remote, NotificationRequests &requests, HostNavigation &navigation,
                 Actions actions, RegistrationRelay *registration = nullptr, QObject *parent = nullptr);

    int section() const { return m_section; }
    void setSection(int tag);
    // The user chose a tab: no later connection moves the window away from it.
    void chooseSection(int tag);
    bool showApprovals() const { return m_showApprovals; }
    void setShowApprovals(bool show);
    bool showFreshSetup() const { return m_showFreshSetup; }
    void setShowFreshSetup(bool show);

    // Handlers. Each change handler runs for changes after the window's content was first shown.
    void startupTask();
    void openURL(const QString &link);
    void handleNavigation();
    void requestedSectionChanged();
    void openRequests();
    void pendingChanged(const QStringList &oldIdentities, const QStringList &newIdentities);
    void reportsRequestedChanged();
    void reviewRequestedChanged();
    void scenePhaseChanged(ScenePhase oldPhase, ScenePhase newPhase);
    void connectedChanged(bool connected);

    // The rules, as functions of what they depend on.
    // The first-run sheet: while this computer's bridge runtime is missing, on the first launch only.
    static bool freshSetupDue(bool runtimeInstalled, bool offeredBefore);

    // What the window shows.
    QList<HostedRequest> pendingRequests() const;
    QStringList pendingIdentities() const;
    bool hasPendingRequests() const { return !pendingRequests().isEmpty(); }
    QString bannerText() const;
    QString bannerSymbol() const;
    QString bannerAccessibleName() const;
    QString machineCountText() const;
    QString reportProfile() const;
    // The notification controller's report profile, which the Reports tab shows first.
    const PreferredProfile *reportsPreference() const { return &m_reportsPreference; }
    // The OK of the error alert, or its dismissal in any other way.
    void dismissError();

    BridgeFleet &fleet() const { return m_fleet; }
    BridgeClient &remote() const { return m_remote; }
    NotificationRequests &requests() const { return m_requests; }

Q_SIGNALS:
    void sectionChanged();
    void showApprovalsChanged();
    void showFreshSetupChanged();
    // The banner's pending list changed.
    void pendingRequestsChanged();

private:
    void fleetChanged();

    BridgeFleet &m_fleet;
    BridgeClient &m_remote;
    NotificationRequests &m_requests;
    HostNavigation &m_navigation;
    Actions m_actions;
    RegistrationRelay *m_registration;

    int m_section = Bridges;
    // Only the first connection of a new window, before the user chose a tab, moves it to Chats.
    bool m_firstConnectionPending = true;
    bool m_showApprovals = false;
    bool m_showFreshSetup = false;
    QStringList m_pendingIdentities;
    PreferredProfile m_reportsPreference;
};
