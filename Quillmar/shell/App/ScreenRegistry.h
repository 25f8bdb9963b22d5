#pragma once

#include "App/WindowID.h"

#include <QString>
#include <array>
#include <functional>

class BridgeFleet;
class DownloadsModel;
class MobileInstaller;
class NotificationRequests;
class PreferredProfile;
class ProjectAppStoreModel;
class QWidget;
class BridgeClient;
class Remote;

// Every screen that one part of the program shows inside another: the tabs of the main window, the
// contents of the windows, the sections of the settings forms and the screens of one machine.
enum class Screen
{
    // Tabs of the main window.
    ChatsView,
    ProjectsView,
    OutboxView,
    ProjectAppStoreView,
    BridgeSettingsView,
    // The main window's per-machine surfaces: machine tabs over one machine's screen.
    BrowserSurface,
    DownloadsSurface,
    ReportsSurface,
    UsageSurface,
    // Window contents.
    ApprovalReviewView,
    LocalBridgeControls,
    BridgeSetupView,
    RegistrationStatusView,
    RegistrationPublisherView,
    AboutView,
    // Sections of the settings forms.
    UserGuideSection,
    NotificationPreferencesView,
    DownloadLocationSettings,
    RelayServerSection,
    // The relay host's switch and status inside this computer's bridge controls.
    CloudHostSettings,
    // Screens of one machine's client.
    BrowserView,
    DownloadsView,
    AppReportMailbox,
    UsageView,
    CloudConnectionSection,
    ApplicationApprovalControl,
    ProjectLocationSettings,
    RequestDiagnosticsView,
    TransferHistoryView,
    PushSettingsView,
    // Sections of the Downloads screen that install iPhone and iPad builds.
    MobileInstallerSection,
    QuillmarInstallLinksSection,
    OtherIOSInstallerSection,
    // The iPhone registration sheet that the companion app installer opens.
    DeviceRegistrationView,
    // The iOS apps of every paired machine, under the App Store tab's desktop apps.
    OtherIOSAppsLibrarySection,
};

// What a screen is built with; each screen reads what it needs and ignores the rest.
struct ScreenContext
{
    BridgeFleet *fleet = nullptr;
    // The machine that a screen of one machine shows.
    BridgeClient *client = nullptr;
    // The same machine whole, for a screen that configures its connection (set by the connection screen).
    Remote *remote = nullptr;
    OpenWindow openWindow;
    // Closes the window that holds the screen.
    std::function<void()> dismiss;
    // The machine that a per-machine surface shows when it is shown and whenever this value changes.
    const PreferredProfile *preferredProfile = nullptr;
    // Where a screen asks for the review window or the reports.
    NotificationRequests *requests = nullptr;
    // The Downloads screen whose sections are built: its chosen project and catalogue.
    DownloadsModel *downloads = nullptr;
    // The companion app installer whose chosen device the registration sheet registers.
    MobileInstaller *installer = nullptr;
    // The App Store tab whose iOS section is built: its search text.
    ProjectAppStoreModel *appStore = nullptr;
    QWidget *parent = nullptr;
};

// The one place that says which widget each screen is. Each subsystem installs the screens it has
// built; the others stay placeholders that say in one sentence what will be shown there, so that a
// screen that hosts another does not depend on the subsystem that builds it.
class ScreenRegistry
{
public:
    using Factory = std::function<QWidget *(const ScreenContext &context)>;

    // Placeholders for every screen.
    ScreenRegistry();

    // The screens the program builds from. Placeholders until the program entry installs its screens.
    static ScreenRegistry &current();

    // An empty factory puts the placeholder back.
    void install(Screen screen, Factory factory);
    bool isInstalled(Screen screen) const;
    // The screen, or its placeholder.
    QWidget *create(Screen screen, const ScreenContext &context = {}) const;

    // The screen's type name ("UsageView"); its placeholder carries it as object name.
    static QString name(Screen screen);

private:
    static constexpr std::size_t screenCount = std::size_t(Screen::OtherIOSAppsLibrarySection) + 1;
    std::array<Factory, screenCount> m_factories;
};
