#pragma once

#include "App/WindowID.h"

#include <QObject>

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
    // `remote` is the first profile's client; `trayAvailable` says whether "Tray only" can be offered.
    HostMenu(LocalBridgeController &bridge, WindowRouter &router, NotificationRequests &requests, Remote &remote,
             bool trayAvailable, QObject *parent = nullptr);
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
    QMenu *m_menu;
    QAction *m_status = nullptr;
    QAction *m_menuBarOnly = nullptr;
    bool m_menuBarOnlyValue = false;
};
