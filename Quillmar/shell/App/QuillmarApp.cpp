#include "App/QuillmarApp.h"

#include "App/AppComposition.h"
#include "App/AppSettings.h"
#include "App/AppSettingsView.h"
#include "App/ApplicationScreens.h"
#include "App/ContentView.h"
#include "App/HostMenu.h"
#include "App/HostNavigation.h"
#include "App/LinkRelay.h"
#include "App/ProductInfo.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/BridgeClient.h"
#include "Core/Clock.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/MobileInstaller.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "LocalHost/LocalBridgeController.h"
#include "LocalHost/ThisComputerBridge.h"
#include "Notifications/ApprovalNotifications.h"
#include "Notifications/PushNotifications.h"
#include "Notifications/RequestNotifications.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/AppResources.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "QuillmarReports.h"
#include "QuillmarUpdates.h"
#include "Reports/LibraryUpdater.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

namespace {
// How often a desktop without a tray is asked again whether it has one now.
constexpr std::chrono::seconds trayWatchInterval{3};
constexpr std::chrono::seconds trayWatchQuickly{60};
constexpr std::chrono::seconds trayWatchSlowInterval{60};
} // namespace

const QString QuillmarApp::configureRegistrationAdminFlag = QStringLiteral("--configure-registration-admin");
const QString QuillmarApp::cloudKitCheckFlag = QStringLiteral("--cloudkit-check");
const QString QuillmarApp::codexUIFlag = QStringLiteral("--codex-ui");

namespace {
// A single window around one screen, inset on every edge. Every window takes the application's
// dark palette; the registration windows have no scheme of their own, so they follow it too.
QWidget *sceneWindow(const QString &title, QWidget *content, int inset = 0)
{
    auto *window = new QWidget;
    window->setWindowTitle(title);
    Theme::preferDark(window);
    Theme::useWindowBackground(window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(inset, inset, inset, inset);
    if (content)
        layout->addWidget(content);
    return window;
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    return arguments;
}
} // namespace

int QuillmarApp::main(int argc, char **argv)
{
    const auto status = run(argc, argv);
    // The settings store's SQL connection must close before the SQL module's own statics go at exit.
    UserDefaults::resetStandard();
    return status;
}

int QuillmarApp::run(int argc, char **argv)
{
    const auto arguments = argumentsOf(argc, argv);
    if (mode(arguments) != Mode::Windowed) {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
        AppComposition composition;
        return dispatch(arguments, composition).value_or(1);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmar"));

    // A later launch hands its links to the running instance and ends here.
    LinkRelay relay(LinkRelay::defaultSocketPath());
    const auto links = LinkRelay::linkArguments(arguments);
    if (relay.handOver(links))
        return 0;

    AppComposition composition;
    if (const auto status = dispatch(arguments, composition))
        return *status;

    // The app's own log and reports reach this computer's bridge through the shared outbox; the updater
    // follows a second later, where this build names a feed and this copy is the user's to replace.
    QuillmarReports::setAppInfo({ProductInfo::identifier(), ProductInfo::version(), ProductInfo::build(),
                                 QStringLiteral("Quillmar"), ProductInfo::updateFeedURL(),
                                 ProductInfo::updatePublicKey()});
    QuillmarUpdates::start();
    if (QuillmarUpdates::canCheckForUpdates())
        composition.checkForUpdates = [] { LibraryUpdater::Adapter::shared().checkForUpdates(); };

    // Notices and their actions work while the program runs, with or without a window open.
    auto &notifications = ApprovalNotifications::shared();
    notifications.setRequests(&composition.notificationRequests);
    notifications.start();
    // Push registration names the app's bundle identifier and the environment of its provisioning profile.
    auto &push = PushNotifications::shared();
    push.setTopic(ProductInfo::bundleIdentifier());
    push.setProvisioningProfilePath(AppResources::find(QStringLiteral("embedded.mobileprovision")));
    // A newer release is announced as a notice of its own; each version found posts again.
    QuillmarUpdates::setNoticePoster([&notifications](const UpdateNotice &notice) {
        NotificationContent content;
        content.title = notice.title;
        content.body = notice.body;
        detach(notifications.center().add(notice.identifier, content));
    });

    installComponents(composition);
    Theme::apply(application);
    QApplication::setWindowIcon(Icons::bundled(Icons::markSymbol, Theme::amberColor()));
    QuillmarApp quillmar(composition);
    relay.listen();
    QObject::connect(&relay, &LinkRelay::linksReceived, &quillmar, [&quillmar](const QStringList &received) {
        for (const auto &link : received)
            quillmar.openLink(link);
    });
    QObject::connect(&relay, &LinkRelay::activationRequested, &quillmar, &QuillmarApp::reopen);
    QObject::connect(&notifications, &ApprovalNotifications::activationRequested, &quillmar,
                     [&quillmar](const QString &token) {
                         // The desktop lets a window come to the front with the token of the notice's click.
                         if (!token.isEmpty())
                             qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
                         quillmar.router().activate();
                     });
    QObject::connect(&notifications, &ApprovalNotifications::attentionRequested, &quillmar, [] {
        for (auto *window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                QApplication::alert(window);
        }
    });
    quillmar.body();
    quillmar.launch();
    QTimer::singleShot(0, &quillmar, [&quillmar, links] {
        for (const auto &link : links)
            quillmar.openLink(link);
    });
    return application.exec();
}

bool QuillmarApp::hasFlag(const QStringList &arguments, const QString &flag)
{
    return arguments.contains(flag, Qt::CaseSensitive);
}

QuillmarApp::Mode QuillmarApp::mode(const QStringList &arguments)
{
    if (hasFlag(arguments, configureRegistrationAdminFlag))
        return Mode::ConfigureRegistrationAdmin;
    if (hasFlag(arguments, cloudKitCheckFlag))
        return Mode::CloudKitCheck;
    if (hasFlag(arguments, codexUIFlag))
        return Mode::CodexUI;
    return Mode::Windowed;
}

std::optional<int> QuillmarApp::dispatch(const QStringList &arguments, AppComposition &composition)
{
    switch (mode(arguments)) {
    case Mode::ConfigureRegistrationAdmin:
        return composition.configureRegistrationAdmin();
    case Mode::CloudKitCheck:
        // The self-test ends the process itself; the loop serves it meanwhile.
        composition.runRelaySelfTest();
        QCoreApplication::exec();
        return 1;
    case Mode::CodexUI:
        // The desktop-control mode never shows a window or the tray.
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Prohibited);
        return composition.runDesktopControl();
    case Mode::Windowed:
        break;
    }
    return std::nullopt;
}

void QuillmarApp::installComponents()
{
    installComponents(AppComposition());
}

void QuillmarApp::installComponents(const AppComposition &composition)
{
    ThisComputerBridge::install();
    installApplicationScreens(ScreenRegistry::current(), composition);
}

QuillmarApp::QuillmarApp(AppComposition &composition, QObject *parent)
    : QuillmarApp(composition, &QSystemTrayIcon::isSystemTrayAvailable, Clock::system(), parent)
{}

QuillmarApp::QuillmarApp(AppComposition &composition, TrayProbe trayAvailable, Clock &clock, QObject *parent)
    : QObject(parent), m_composition(composition), m_settings(new AppSettings(this)), m_router(new WindowRouter(this)),
      m_trayProbe(std::move(trayAvailable)), m_clock(clock)
{
    setTrayAvailable(m_trayProbe());
    // One companion app installer for every window; it goes with the application, after its windows.
    if (!MobileInstaller::shared() && m_composition.makeMobileInstaller)
        MobileInstaller::setShared(m_composition.makeMobileInstaller(this));
}

void QuillmarApp::setTrayAvailable(bool available)
{
    m_trayAvailable = available;
    // With a tray the application stays reachable after its last window closes.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setQuitOnLastWindowClosed(!available);
}

QIcon QuillmarApp::trayIconImage()
{
    return Icons::themedOr(Icons::markSymbol, trayMark());
}

QIcon QuillmarApp::trayMark()
{
    return Icons::badged(Icons::markSymbol, Theme::amberColor(), Theme::windowBackgroundColor());
}

QuillmarApp::~QuillmarApp()
{
    delete m_tray;
    delete m_hostMenu;
    delete m_router;
    m_router = nullptr;
    delete m_fleet;
}

BridgeFleet &QuillmarApp::fleet()
{
    if (!m_fleet) {
        m_fleet = m_composition.makeFleet();
        new RequestNotifications(*m_fleet, ApprovalNotifications::shared(), m_fleet);
        // The first profile's client brings the stored tray-only choice with it.
        const auto trayOnly = m_fleet->client(m_fleet->profiles().first().id)->menuBarOnly();
        ActivationPolicy::shared().setPolicy(trayOnly ? ActivationPolicy::Policy::Accessory
                                                      : ActivationPolicy::Policy::Regular);
    }
    return *m_fleet;
}

NotificationRequests &QuillmarApp::notificationRequests()
{
    return m_composition.notificationRequests;
}

Remote &QuillmarApp::firstClient()
{
    auto &fleet = this->fleet();
    return *fleet.session(fleet.profiles().first().id);
}

void QuillmarApp::body()
{
    const auto &screens = ScreenRegistry::current();
    const OpenWindow openWindow = [this](WindowID identifier) { m_router->open(identifier); };
    // What a window holds, built each time the window is; only the screens that read the fleet are given it.
    const auto screen = [&screens, openWindow](Screen screen, BridgeFleet *fleet = nullptr,
                                               std::function<void()> dismiss = {}) {
        ScreenContext context;
        context.fleet = fleet;
        context.openWindow = openWindow;
        context.dismiss = std::move(dismiss);
        return screens.create(screen, context);
    };

    m_router->registerWindow(
        WindowID::Main,
        [this] {
            auto &fleet = this->fleet();
            auto *registration = m_composition.registration ? m_composition.registration() : nullptr;
            return new ContentView(fleet, *fleet.client(fleet.profiles().first().id), notificationRequests(),
                                   HostNavigation::shared(), *m_settings, *m_router, registration);
        },
        true);
    m_router->registerWindow(
        WindowID::About, [screen] { return sceneWindow(QStringLiteral("About Quillmar"), screen(Screen::AboutView)); });
    m_router->registerWindow(WindowID::Requests, [this] {
        auto *window = sceneWindow(QStringLiteral("Quillmar Requests"), nullptr);
        const auto dismiss = [window = QPointer<QWidget>(window)] {
            if (window)
                window->close();
        };
        ScreenContext context;
        context.fleet = &fleet();
        context.openWindow = [this](WindowID identifier) { m_router->open(identifier); };
        context.dismiss = dismiss;
        // Opening a chat from a card settles the notification's request to review.
        context.requests = &notificationRequests();
        window->layout()->addWidget(ScreenRegistry::current().create(Screen::ApprovalReviewView, context));
        window->setMinimumSize(560, 480);
        return window;
    });
    m_router->registerWindow(WindowID::BridgeControls, [this, screen] {
        auto *window =
            sceneWindow(QStringLiteral("This computer’s bridge"), screen(Screen::LocalBridgeControls, &fleet()), 24);
        window->setMinimumSize(520, 200);
        return window;
    });
    m_router->registerWindow(WindowID::BridgeSetup, [this, screen] {
        auto *window =
            sceneWindow(QStringLiteral("Set up this computer’s bridge"), screen(Screen::BridgeSetupView, &fleet()), 24);
        window->setMinimumSize(520, 300);
        window->resize(640, window->sizeHint().height());
        return window;
    });
    m_router->registerWindow(WindowID::RegistrationStatus, [screen] {
        auto *window =
            sceneWindow(QStringLiteral("iPhone registration settings"), screen(Screen::RegistrationStatusView), 24);
        window->setFixedWidth(560);
        return window;
    });
    m_router->registerWindow(WindowID::RegistrationPublisher, [screen] {
        auto *window =
            sceneWindow(QStringLiteral("iPhone registration requests"), screen(Screen::RegistrationPublisherView), 24);
        window->setFixedSize(640, 540);
        return window;
    });
    m_router->registerWindow(WindowID::Settings,
                             [this, openWindow] { return new AppSettingsView(*m_settings, openWindow); });

    connect(&ActivationPolicy::shared(), &ActivationPolicy::policyChanged, this, &QuillmarApp::applyActivationPolicy);
    if (m_trayAvailable) {
        installTray();
    } else {
        // A tray may start after the application (a panel that loads later): its menu comes then.
        const auto since = m_clock.elapsed();
        m_trayWatch = m_clock.ticker(trayWatchInterval, this, [this, since] {
            if (!m_trayProbe()) {
                // A panel that loads with the session comes within a minute; later ones are looked for
                // rarely, so that a desktop without a tray does not wake the application every few seconds.
                if (m_clock.elapsed() - since >= trayWatchQuickly)
                    m_trayWatch->setInterval(trayWatchSlowInterval);
                return;
            }
            m_trayWatch->stop();
            setTrayAvailable(true);
            installTray();
        });
        m_trayWatch->start();
    }
    applyActivationPolicy();
}

void QuillmarApp::installTray()
{
    // The tray menu is always there while the desktop has a tray; it works with the first profile's client.
    if (m_tray)
        return;
    m_hostMenu = makeHostMenu();
    m_tray = new QSystemTrayIcon(trayIconImage());
    m_tray->setToolTip(QStringLiteral("Quillmar"));
    m_tray->setContextMenu(m_hostMenu->menu());
    // A click shows the same menu as the context click: it is a pull-down menu.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_hostMenu->menu()->popup(QCursor::pos());
    });
    m_tray->show();
}

HostMenu *QuillmarApp::makeHostMenu()
{
    HostMenu::Services services;
    services.checkForUpdates = &m_composition.checkForUpdates;
    if (m_composition.hasDesktopControl)
        services.requestDesktopControl = [this] { m_composition.desktopControl.request(); };
    return new HostMenu(LocalBridgeController::shared(), *m_router, notificationRequests(), firstClient(), true,
                        std::move(services));
}

void QuillmarApp::launch()
{
    if (ActivationPolicy::shared().policy() == ActivationPolicy::Policy::Accessory && m_trayAvailable) {
        // Tray only: the main window stays hidden until asked for, but its start-up work runs now.
        if (auto *window = qobject_cast<ContentView *>(m_router->prepare(WindowID::Main)))
            window->start();
        return;
    }
    m_router->open(WindowID::Main);
}

void QuillmarApp::openLink(const QString &link)
{
    auto *window = qobject_cast<ContentView *>(m_router->lastMainWindow());
    if (!window || !window->isVisible())
        window = qobject_cast<ContentView *>(m_router->open(WindowID::Main));
    if (window)
        window->openURL(link);
}

void QuillmarApp::reopen()
{
    m_router->raise(WindowID::Main);
    m_router->activate();
}

void QuillmarApp::applyActivationPolicy()
{
    // Tray-only needs a tray; without one the application keeps its windows so it stays reachable.
    if (ActivationPolicy::shared().policy() == ActivationPolicy::Policy::Accessory && !m_trayAvailable)
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular);
}
