#pragma once

#include "App/WindowID.h"

#include <QObject>
#include <functional>

class LocalBridgeController;
class NotificationRequests;
class QAction;
class QMenu;
class Remote;
class WindowRouter;

// The tray menu: this computer's bridge status, the windows that control and install the bridge,
// the main window and its reports mailbox, About, settings, the tray-only choice and quitting without
// stopping the bridge.
class HostMenu : public QObject
{
    Q_OBJECT

public:
    // What the menu offers of the program beyond this computer's bridge and its windows.
    struct Services
    {
        // The update component's "check now": offered while it is set, asked each time the menu opens.
        const std::function<void()> *checkForUpdates = nullptr;
        // Asks the owner for desktop control; offered only where this build controls the desktop.
        std::function<void()> requestDesktopControl;
    };

    // `remote` is the first profile's client, which keeps the tray-only choice; `trayAvailable` says whether
    // "Tray only" can be offered.
    HostMenu(LocalBridgeController &bridge, WindowRouter &router, NotificationRequests &requests, Remote &remote,
             bool trayAvailable, Services services, QObject *parent = nullptr);
    ~HostMenu() override;

    QMenu *menu() const { return m_menu; }

    void openAndActivate(WindowID identifier);
    void openReportsMailbox();
    // Stores the choice and applies it: tray only, or windows with a taskbar entry.
    void setMenuBarOnly(bool menuBarOnly);

    QAction *statusLine() const { return m_status; }
    QAction *menuBarOnlyToggle() const { return m_menuBarOnly; }

private:
    void menuBarOnlyChanged();

    LocalBridgeController &m_bridge;
    WindowRouter &m_router;
    NotificationRequests &m_requests;
    Remote &m_remote;
    Services m_services;
    QMenu *m_menu;
    QAction *m_status = nullptr;
    QAction *m_menuBarOnly = nullptr;
    bool m_menuBarOnlyValue = false;
};
