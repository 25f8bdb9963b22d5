#include "App/HostMenu.h"

#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "LocalHost/LocalBridgeController.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/ActivationPolicy.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAction>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QTcpServer>
#include <QTest>

namespace {
// This computer's bridge controller without its status loop, on a port where nothing listens.
std::unique_ptr<LocalBridgeController> quietController()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    LocalBridgeController::Options options;
    options.monitoring = false;
    options.port = probe.serverPort();
    options.launcher = [] {};
    options.portOwner = [](quint16) { return LoopbackOwnership::NoListener; };
    return std::make_unique<LocalBridgeController>(std::move(options));
}

struct Fixture
{
    // Without `desktopControl` the build has no desktop control to offer.
    explicit Fixture(bool tray = true, bool desktopControl = true)
    {
        router.registerWindow(
            WindowID::Main, [] { return new QWidget; }, true);
        for (const auto &identifier :
             {WindowID::BridgeControls, WindowID::BridgeSetup, WindowID::Settings, WindowID::About})
            router.registerWindow(identifier, [] { return new QWidget; });
        HostMenu::Services services;
        services.checkForUpdates = &updateCheck;
        if (desktopControl)
            services.requestDesktopControl = [this] { ++desktopControlRequests; };
        menu = std::make_unique<HostMenu>(*bridge, router, requests, remote, tray, std::move(services));
    }

    QAction *item(const QString &text) const
    {
        for (auto *action : menu->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    QStringList texts() const
    {
        QStringList texts;
        for (auto *action : menu->menu()->actions())
            if (action->isVisible())
                texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return texts;
    }

    std::unique_ptr<LocalBridgeController> bridge = quietController();
    WindowRouter router;
    NotificationRequests requests;
    Remote remote{QStringLiteral("8F2C1E64-5A3B-4C7D-9E10-2B3C4D5E6F70")};
    // The update component's check, empty while this copy has no updater.
    std::function<void()> updateCheck;
    int desktopControlRequests = 0;
    std::unique_ptr<HostMenu> menu;
};
} // namespace

class HostMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }
    void cleanup() { ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular); }

    void itemsInOrder()
    {
        Fixture f;
        const QStringList expected{f.bridge->message(),
                                   "Start / stop / restart bridge…",
                                   "Reports mailbox",
                                   "Open Quillmar",
                                   "About Quillmar",
                                   "—",
                                   "App settings…",
                                   "Install / update bridge…",
                                   "Enable desktop control",
                                   "Tray only",
                                   "—",
                                   "Quit Quillmar (keep bridge running)"};
        QCOMPARE(f.texts(), expected);
        QVERIFY(!f.menu->statusLine()->isEnabled());
    }

    // "Check for Updates…" shows only while this copy has an updater, asked each time the menu opens.
    void checkForUpdatesFollowsTheUpdater()
    {
        Fixture f;
        QVERIFY(!f.item(QStringLiteral("Check for Updates…"))->isVisible());
        int checks = 0;
        f.updateCheck = [&checks] { ++checks; };
        Q_EMIT f.menu->menu()->aboutToShow();
        const auto texts = f.texts();
        QCOMPARE(texts.indexOf("Check for Updates…"), texts.indexOf("App settings…") + 1);
        f.item(QStringLiteral("Check for Updates…"))->trigger();
        QCOMPARE(checks, 1);
        f.updateCheck = {};
        Q_EMIT f.menu->menu()->aboutToShow();
        QVERIFY(!f.item(QStringLiteral("Check for Updates…"))->isVisible());
    }

    // The desktop-control item asks the owner each time; a build without desktop control does not offer it.
    void desktopControlIsOfferedWhereTheBuildHasIt()
    {
        Fixture f;
        f.item(QStringLiteral("Enable desktop control"))->trigger();
        f.item(QStringLiteral("Enable desktop control"))->trigger();
        QCOMPARE(f.desktopControlRequests, 2);

        Fixture without(true, false);
        QVERIFY(!without.item(QStringLiteral("Enable desktop control")));
        const auto texts = without.texts();
        QCOMPARE(texts.indexOf("Tray only"), texts.indexOf("Install / update bridge…") + 1);
    }

    void aboutOpensTheOneAboutWindow()
    {
        Fixture f;
        f.item(QStringLiteral("About Quillmar"))->trigger();
        f.item(QStringLiteral("About Quillmar"))->trigger();
        QCOMPARE(f.router.windows(WindowID::About).size(), 1);
        QVERIFY(f.router.windows(WindowID::About).first()->isVisible());
    }

    void statusLineFollowsTheBridge()
    {
        Fixture f;
        const auto checking = f.bridge->message();
        QCOMPARE(f.menu->statusLine()->text(), checking);
        QCoro::waitFor(f.bridge->refreshStatus());
        QVERIFY(f.bridge->message() != checking);
        QCOMPARE(f.menu->statusLine()->text(), f.bridge->message());
    }

    void trayOnlyIsNotOfferedWithoutATray()
    {
        Fixture f(false);
        QVERIFY(!f.item(QStringLiteral("Tray only")));
        QCOMPARE(f.menu->menuBarOnlyToggle(), nullptr);
    }

    void reportsMailboxOpensAMainWindowOnItsReports()
    {
        Fixture f;
        f.item(QStringLiteral("Reports mailbox"))->trigger();
        QCOMPARE(f.router.windows(WindowID::Main).size(), 1);
        QVERIFY(f.router.windows(WindowID::Main).first()->isVisible());
        QVERIFY(f.requests.reportsRequested());
    }

    // With a main window open, even minimised and behind another window, the mailbox raises it.
    void reportsMailboxRaisesTheOpenMainWindow()
    {
        Fixture f;
        auto *main = f.router.open(WindowID::Main);
        main->showMinimized();
        f.router.open(WindowID::BridgeControls);
        f.item(QStringLiteral("Reports mailbox"))->trigger();
        QCOMPARE(f.router.windows(WindowID::Main), QList<QWidget *>{main});
        QVERIFY(main->isVisible() && !main->isMinimized());
        QCOMPARE(f.router.lastMainWindow(), main);
        QVERIFY(f.requests.reportsRequested());
    }

    void windowItemsOpenTheirWindows()
    {
        Fixture f;
        f.item(QStringLiteral("Start / stop / restart bridge…"))->trigger();
        f.item(QStringLiteral("Start / stop / restart bridge…"))->trigger();
        f.item(QStringLiteral("Install / update bridge…"))->trigger();
        f.item(QStringLiteral("App settings…"))->trigger();
        f.item(QStringLiteral("Open Quillmar"))->trigger();
        f.item(QStringLiteral("Open Quillmar"))->trigger();
        QCOMPARE(f.router.windows(WindowID::BridgeControls).size(), 1);
        QCOMPARE(f.router.windows(WindowID::BridgeSetup).size(), 1);
        QCOMPARE(f.router.windows(WindowID::Settings).size(), 1);
        // "main" is a group: each request adds a window.
        QCOMPARE(f.router.windows(WindowID::Main).size(), 2);
    }

    void menuBarOnlyIsStoredAndApplied()
    {
        Fixture f;
        auto *toggle = f.menu->menuBarOnlyToggle();
        QVERIFY(!toggle->isChecked());
        toggle->trigger();
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("menuBarOnly")), std::optional<bool>(true));
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Accessory);
        toggle->trigger();
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("menuBarOnly")), std::optional<bool>(false));
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Regular);
    }

    void theToggleFollowsTheStoredChoice()
    {
        UserDefaults::standard().setBool(QStringLiteral("menuBarOnly"), true);
        Fixture f;
        // The value found when the menu is built is shown, not applied again.
        QVERIFY(f.menu->menuBarOnlyToggle()->isChecked());
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Regular);

        // Later changes of the client's value move the toggle, are stored and applied.
        f.remote.setMenuBarOnly(false);
        QVERIFY(!f.menu->menuBarOnlyToggle()->isChecked());
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("menuBarOnly")), std::optional(false));
        f.menu->menuBarOnlyToggle()->setChecked(true);
        QVERIFY(f.remote.menuBarOnly());
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("menuBarOnly")), std::optional(true));
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Accessory);
    }
};

QUILLMAR_TEST(HostMenuTest)
#include "HostMenuTest.moc"
