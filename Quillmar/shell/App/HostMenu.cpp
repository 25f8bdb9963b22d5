#include "App/HostMenu.h"

#include "App/AboutCommands.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "LocalHost/LocalBridgeController.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QMenu>

HostMenu::HostMenu(LocalBridgeController &bridge, WindowRouter &router, NotificationRequests &requests, Remote &remote,
                   bool trayAvailable, Services services, QObject *parent)
    : QObject(parent), m_bridge(bridge), m_router(router), m_requests(requests), m_remote(remote),
      m_services(std::move(services)), m_menu(new QMenu), m_menuBarOnlyValue(remote.menuBarOnly())
{
    m_status = m_menu->addAction(m_bridge.message());
    m_status->setEnabled(false);
    connect(&m_bridge, &LocalBridgeController::messageChanged, this, [this] { m_status->setText(m_bridge.message()); });

    connect(m_menu->addAction(QStringLiteral("Start / stop / restart bridge…")), &QAction::triggered, this,
            [this] { openAndActivate(WindowID::BridgeControls); });
    connect(m_menu->addAction(QStringLiteral("Reports mailbox")), &QAction::triggered, this,
            &HostMenu::openReportsMailbox);
    connect(m_menu->addAction(QStringLiteral("Open Quillmar")), &QAction::triggered, this,
            [this] { openAndActivate(WindowID::Main); });
    m_menu->addAction(AboutCommands::makeAboutAction(m_menu, m_router));
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("App settings…")), &QAction::triggered, this,
            [this] { openAndActivate(WindowID::Settings); });
    // Shown only where this copy has an updater; asked each time the menu opens.
    auto *updates = m_menu->addAction(QStringLiteral("Check for Updates…"));
    const auto canCheck = [this] { return m_services.checkForUpdates && *m_services.checkForUpdates; };
    updates->setVisible(canCheck());
    connect(updates, &QAction::triggered, this, [this, canCheck] {
        if (canCheck())
            (*m_services.checkForUpdates)();
    });
    connect(m_menu, &QMenu::aboutToShow, updates, [updates, canCheck] { updates->setVisible(canCheck()); });
    connect(m_menu->addAction(QStringLiteral("Install / update bridge…")), &QAction::triggered, this,
            [this] { openAndActivate(WindowID::BridgeSetup); });
    if (m_services.requestDesktopControl)
        connect(m_menu->addAction(QStringLiteral("Enable desktop control")), &QAction::triggered, this,
                [this] { m_services.requestDesktopControl(); });

    // Without a tray the menu is out of reach, and tray-only would leave the application unreachable.
    if (trayAvailable) {
        m_menuBarOnly = m_menu->addAction(QStringLiteral("Tray only"));
        m_menuBarOnly->setCheckable(true);
        m_menuBarOnly->setChecked(m_menuBarOnlyValue);
        connect(m_menuBarOnly, &QAction::toggled, this, [this](bool checked) { m_remote.setMenuBarOnly(checked); });
        connect(&m_remote, &Remote::menuBarOnlyChanged, this, &HostMenu::menuBarOnlyChanged);
    }
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Quit Quillmar (keep bridge running)")), &QAction::triggered, this,
            [] { QApplication::quit(); });
}

HostMenu::~HostMenu()
{
    delete m_menu;
}

void HostMenu::openAndActivate(WindowID identifier)
{
    m_router.open(identifier);
    m_router.activate();
}

void HostMenu::openReportsMailbox()
{
    // The mailbox is a tab of the main window: the one open is raised, a new one only when none is.
    m_router.raise(WindowID::Main);
    m_router.activate();
    m_requests.setReportsRequested(true);
}

void HostMenu::setMenuBarOnly(bool menuBarOnly)
{
    UserDefaults::standard().setBool(QStringLiteral("menuBarOnly"), menuBarOnly);
    ActivationPolicy::shared().setPolicy(menuBarOnly ? ActivationPolicy::Policy::Accessory
                                                     : ActivationPolicy::Policy::Regular);
}

void HostMenu::menuBarOnlyChanged()
{
    // Only a real change of the client's value counts, not the value found when the menu was built.
    const auto value = m_remote.menuBarOnly();
    if (value == m_menuBarOnlyValue)
        return;
    m_menuBarOnlyValue = value;
    m_menuBarOnly->setChecked(value);
    setMenuBarOnly(value);
}
