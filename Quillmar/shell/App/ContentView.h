#pragma once

#include "App/ContentModel.h"
#include "App/WindowID.h"
#include "Kit/Sheet.h"

#include <QPointer>
#include <QWidget>

class AppSettings;
class Badge;
class ErrorSource;
class BridgeClient;
class BridgeFleet;
class FullScreenOnOpen;
class HostNavigation;
class PendingBanner;
class QLabel;
class QMenuBar;
class QMessageBox;
class QTabWidget;
class RegistrationRelay;
class WindowRouter;
enum class Screen;

// A main window: the header with the product name and the machines connected, the first profile's
// connection message, the nine tabs, the pending-request banner, the error alert of the first
// profile's client and the first-run sheet.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    ContentView(BridgeFleet &fleet, BridgeClient &remote, NotificationRequests &requests, HostNavigation &navigation,
                AppSettings &settings, WindowRouter &router, RegistrationRelay *registration = nullptr,
                QWidget *parent = nullptr);
    ~ContentView() override;

    ContentModel &model() { return *m_model; }
    QTabWidget *tabWidget() const { return m_tabs; }
    // Runs the start-up task once: when the window is first shown, or at launch for a window kept
    // hidden while the application lives in the tray.
    void start();
    // A link the system opened with this application.
    void openURL(const QString &link);
    // The tab widget's index of a tag.
    static int indexOfTag(int tag);
    // The screen a tab hosts.
    static Screen screenOfTag(int tag);

    // Parts of the window, for the checks of its look.
    QLabel *connectionMessageLabel() const { return m_message; }
    // The window's menu bar: the "Quillmar" menu with "About Quillmar".
    QMenuBar *menuBar() const { return m_menuBar; }
    QLabel *machineCountLabel() const { return m_machineCount; }
    PendingBanner *pendingBanner() const { return m_banner; }
    Badge *queueBadge() const { return m_queueBadge; }
    Sheet *freshSetupSheet() const { return m_freshSetup; }
    // The alert of the first profile's client's error, while this window shows it.
    QMessageBox *errorAlert() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QMenuBar *buildMenuBar(WindowRouter &router);
    QWidget *buildHeader();
    void buildTabs();
    void refreshHeader();
    void refreshMessage();
    void refreshBanner();
    void freshSetupChanged();
    void trackPhase();

    BridgeFleet &m_fleet;
    BridgeClient &m_remote;
    AppSettings &m_settings;
    OpenWindow m_openWindow;
    ContentModel *m_model;

    QMenuBar *m_menuBar = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_machineCount = nullptr;
    QLabel *m_message = nullptr;
    QTabWidget *m_tabs = nullptr;
    Badge *m_queueBadge = nullptr;
    PendingBanner *m_banner = nullptr;
    QPointer<Sheet> m_freshSetup;
    ErrorSource *m_errors = nullptr;
    FullScreenOnOpen *m_fullScreen = nullptr;

    bool m_started = false;
    bool m_phaseKnown = false;
    ScenePhase m_phase = ScenePhase::Background;
};
