#include "App/ContentView.h"

#include "App/AppSettings.h"
#include "App/FullScreenKeys.h"
#include "App/HostNavigation.h"
#include "App/PendingBanner.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionView.h"
#include "Fleet/FleetScreens.h"
#include "Kit/Badge.h"
#include "Kit/NavigationStack.h"
#include "Notifications/NotificationRequests.h"
#include "RunTask.h"
#include "ShellFakes.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {
struct Fixture
{
    explicit Fixture(bool runtimeInstalled = true)
    {
        setBridgeRuntimeInstalled(runtimeInstalled);
        router.registerWindow(WindowID::Requests, [] { return new QWidget; });
        view = std::make_unique<ContentView>(fleet, *fleet.session(fleet.profiles().first().id), requests, navigation,
                                             settings, router);
    }

    RecordingFleet fleet;
    NotificationRequests requests;
    HostNavigation navigation;
    AppSettings settings;
    WindowRouter router;
    std::unique_ptr<ContentView> view;
};

QList<QMessageBox *> shownAlerts(const QWidget &window)
{
    QList<QMessageBox *> shown;
    for (auto *alert : window.findChildren<QMessageBox *>()) {
        if (alert->isVisible())
            shown.append(alert);
    }
    return shown;
}
} // namespace

class ContentViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        // The real screens of this computer's bridge watch its port; these tests need only the windows.
        ScreenRegistry::current() = ScreenRegistry();
    }
    void cleanupTestCase() { ScreenRegistry::current() = ScreenRegistry(); }

    void nineTabsInDisplayOrderOpeningOnBridges()
    {
        Fixture f;
        auto *tabs = f.view->tabWidget();
        QStringList labels;
        for (int index = 0; index < tabs->count(); ++index) {
            labels.append(tabs->tabText(index));
            QVERIFY(!tabs->tabIcon(index).isNull());
        }
        QCOMPARE(labels, (QStringList{"Chats", "Projects", "Browser", "Queue", "App Store", "Downloads", "Reports",
                                      "Usage", "Bridges"}));
        QCOMPARE(tabs->currentIndex(), 8);
        QCOMPARE(f.view->model().section(), int(ContentModel::Bridges));
    }

    void tabsAndSectionFollowEachOther()
    {
        Fixture f;
        f.view->model().setSection(ContentModel::Usage);
        QCOMPARE(f.view->tabWidget()->tabText(f.view->tabWidget()->currentIndex()), QStringLiteral("Usage"));
        f.view->tabWidget()->setCurrentIndex(3);
        QCOMPARE(f.view->model().section(), int(ContentModel::Queue));
    }

    // The "Quillmar" menu of the menu bar opens the one "about" window.
    void menuBarOpensAbout()
    {
        Fixture f;
        int built = 0;
        f.router.registerWindow(WindowID::About, [&built] {
            ++built;
            return new QWidget;
        });
        QVERIFY(f.view->menuBar());
        const auto menus = f.view->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->text(), QStringLiteral("Quillmar"));
        const auto items = menus.first()->menu()->actions();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first()->text(), QStringLiteral("About Quillmar"));
        items.first()->trigger();
        items.first()->trigger();
        QCOMPARE(built, 1);
        QVERIFY(f.router.windows(WindowID::About).first()->isVisible());
    }

    // F11 and the desktop's own full-screen keys enter full screen and leave it again.
    void fullScreenKeysToggleFullScreen_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        for (const auto &keys : FullScreenKeys::keys())
            QTest::newRow(qPrintable(keys.toString())) << keys;
    }
    void fullScreenKeysToggleFullScreen()
    {
        QFETCH(QKeySequence, keys);
        Fixture f;
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        f.view->activateWindow();
        QTest::keySequence(f.view.get(), keys);
        QTRY_VERIFY(f.view->windowState() & Qt::WindowFullScreen);
        QTest::keySequence(f.view.get(), keys);
        QTRY_VERIFY(!(f.view->windowState() & Qt::WindowFullScreen));
    }

    void headerShowsMachinesAndHidesAnEmptyMessage()
    {
        Fixture f;
        f.view->show();
        QCOMPARE(f.view->machineCountLabel()->text(), QStringLiteral("%1/%2 machines connected")
                                                          .arg(f.fleet.connectedMachineCount())
                                                          .arg(f.fleet.profiles().size()));
        const auto &remote = *f.fleet.session(f.fleet.profiles().first().id);
        QCOMPARE(f.view->connectionMessageLabel()->isVisible(), !remote.connectionMessage().isEmpty());
        QCOMPARE(f.view->queueBadge()->isVisible(), f.fleet.queueBadgeCount() > 0);
    }

    void bannerAppearsWhileRequestsWaitAndOpensRequests()
    {
        Fixture f;
        f.view->show();
        QVERIFY(!f.view->pendingBanner()->isVisible());

        f.fleet.pending = {RecordingFleet::approval("a"), RecordingFleet::approval("b")};
        Q_EMIT f.fleet.pendingRequestsChanged();
        QVERIFY(f.view->pendingBanner()->isVisible());
        QCOMPARE(f.view->pendingBanner()->message(), QStringLiteral("2 request(s) need your response"));
        QCOMPARE(f.view->pendingBanner()->accessibleName(), QStringLiteral("Review 2 pending requests"));
        QCOMPARE(f.router.openWindowCount(), 0);

        QTest::mouseClick(f.view->pendingBanner(), Qt::LeftButton);
        QCOMPARE(f.router.windows(WindowID::Requests).size(), 1);

        f.fleet.pending.clear();
        Q_EMIT f.fleet.pendingRequestsChanged();
        QVERIFY(!f.view->pendingBanner()->isVisible());
    }

    // Against the stand-in bridge: the first connection of a new window moves it to Chats; once the user
    // went back to Bridges, a reconnection after the bridge restarted leaves the window there.
    void onlyTheFirstConnectionMovesTheWindowToChats()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Fixture f;
        auto *remote = f.fleet.session(f.fleet.profiles().first().id);
        remote->connectionDelay = [](int) { return 0.1; };
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(bridge.token());
        f.view->show();
        QCOMPARE(f.view->model().section(), int(ContentModel::Bridges));

        startConnecting(remote);
        QTRY_VERIFY_WITH_TIMEOUT(remote->connected(), 15000);
        QCOMPARE(f.view->model().section(), int(ContentModel::Chats));

        auto *tabs = f.view->tabWidget()->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {},
                          tabs->tabRect(ContentView::indexOfTag(ContentModel::Bridges)).center());
        QCOMPARE(f.view->model().section(), int(ContentModel::Bridges));

        bridge.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!remote->connected(), 15000);
        QVERIFY2(bridge.restart(), qPrintable(bridge.output()));
        QTRY_VERIFY_WITH_TIMEOUT(remote->connected(), 15000);
        QCOMPARE(f.view->model().section(), int(ContentModel::Bridges));
        QCOMPARE(f.view->tabWidget()->currentIndex(), ContentView::indexOfTag(ContentModel::Bridges));
    }

    void firstRunSheetUntilDone()
    {
        Fixture f(false);
        f.view->show();
        QTRY_VERIFY(f.view->freshSetupSheet() && f.view->freshSetupSheet()->isVisible());
        QPushButton *done = nullptr;
        for (auto *button : f.view->freshSetupSheet()->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Done"))
                done = button;
        }
        QVERIFY(done);
        done->click();
        QVERIFY(!f.view->model().showFreshSetup());
        QTRY_VERIFY(!f.view->freshSetupSheet());
    }

    // Tray only: the window stays hidden, its start-up runs, and the sheet waits for the window.
    void aHiddenWindowStartsAndShowsItsSheetOnceShown()
    {
        Fixture f(false);
        f.view->start();
        QCOMPARE(f.fleet.count(QStringLiteral("startFleet")), 1);
        QVERIFY(f.view->model().showFreshSetup());
        QVERIFY(!f.view->freshSetupSheet());
        f.view->show();
        QTRY_VERIFY(f.view->freshSetupSheet() && f.view->freshSetupSheet()->isVisible());
        QCoreApplication::processEvents();
        QCOMPARE(f.fleet.count(QStringLiteral("startFleet")), 1);
    }

    void noSheetWhenTheRuntimeIsThere()
    {
        Fixture f(true);
        f.view->show();
        QTRY_COMPARE(f.fleet.count(QStringLiteral("startFleet")), 1);
        QVERIFY(!f.view->freshSetupSheet());
    }

    void theAlertShowsTheFirstClientsErrorUntilAcknowledged()
    {
        Fixture f;
        auto &remote = *f.fleet.session(f.fleet.profiles().first().id);
        // A hidden window keeps the error for when it is shown.
        remote.setError(QStringLiteral("<b>Connection</b> rejected."));
        QVERIFY(!f.view->errorAlert());
        f.view->show();
        QTRY_VERIFY(f.view->errorAlert());
        QCOMPARE(f.view->errorAlert()->windowTitle(), QStringLiteral("Quillmar"));
        QCOMPARE(f.view->errorAlert()->text(), QStringLiteral("<b>Connection</b> rejected."));
        QCOMPARE(f.view->errorAlert()->textFormat(), Qt::PlainText);

        // A new error replaces the text of the alert that is up; OK acknowledges it.
        remote.setError(QStringLiteral("The request timed out."));
        QCOMPARE(f.view->errorAlert()->text(), QStringLiteral("The request timed out."));
        f.view->errorAlert()->button(QMessageBox::Ok)->click();
        QCOMPARE(remote.error(), QString());
        QTRY_VERIFY(!f.view->errorAlert());

        // An error cleared elsewhere takes the alert away.
        remote.setError(QStringLiteral("The request timed out."));
        QTRY_VERIFY(f.view->errorAlert());
        remote.setError(QString());
        QTRY_VERIFY(!f.view->errorAlert());
    }

    // Two main windows show the first client's error: one alert says it, and its OK acknowledges it.
    void oneErrorIsAlertedOnceAcrossWindows()
    {
        Fixture f;
        ContentView second(f.fleet, *f.fleet.session(f.fleet.profiles().first().id), f.requests, f.navigation,
                           f.settings, f.router);
        f.view->show();
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        auto &remote = *f.fleet.session(f.fleet.profiles().first().id);
        remote.setError(QStringLiteral("The request timed out."));
        QTRY_COMPARE(shownAlerts(*f.view).size() + shownAlerts(second).size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(shownAlerts(*f.view).size() + shownAlerts(second).size(), 1);

        auto *alert = f.view->errorAlert() ? f.view->errorAlert() : second.errorAlert();
        QVERIFY(alert);
        alert->button(QMessageBox::Ok)->click();
        QCOMPARE(remote.error(), QString());
        QTRY_COMPARE(shownAlerts(*f.view).size() + shownAlerts(second).size(), 0);
    }

    // The main window and the connection screen inside it both show the first client's error: the
    // window alerts it once, as the screen the user is on names it.
    void oneErrorIsAlertedOnceWithTheConnectionScreenOpen()
    {
        installFleetScreens(ScreenRegistry::current());
        Fixture f;
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        auto *bridges = f.view->findChild<BridgeSettingsView *>();
        QVERIFY(bridges);
        bridges->openMachine(f.fleet.profiles().first().id);
        auto *connection = qobject_cast<ConnectionView *>(bridges->navigation()->current());
        QVERIFY(connection && connection->isVisible());

        auto &remote = *f.fleet.session(f.fleet.profiles().first().id);
        remote.setError(QStringLiteral("That pairing code is not valid."));
        QTRY_VERIFY(connection->errorAlert());
        QCoreApplication::processEvents();
        QCOMPARE(shownAlerts(*f.view).size(), 1);
        QVERIFY(!f.view->errorAlert());
        QCOMPARE(connection->errorAlert()->windowTitle(), QStringLiteral("Bridge"));

        QTest::mouseClick(connection->errorAlert()->button(QMessageBox::Ok), Qt::LeftButton);
        QCOMPARE(remote.error(), QString());
        QTRY_VERIFY(shownAlerts(*f.view).isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(shownAlerts(*f.view).isEmpty());

        // Back on the list, the window's own alert takes the next error.
        bridges->navigation()->popToRoot();
        remote.setError(QStringLiteral("The request timed out."));
        QTRY_VERIFY(f.view->errorAlert());
        QCOMPARE(shownAlerts(*f.view).size(), 1);
        QCOMPARE(f.view->errorAlert()->windowTitle(), QStringLiteral("Quillmar"));
    }

    void reportsTabFollowsTheRequestedProfile()
    {
        auto &screens = ScreenRegistry::current();
        QHash<Screen, const PreferredProfile *> asked;
        for (const auto surface :
             {Screen::BrowserSurface, Screen::DownloadsSurface, Screen::ReportsSurface, Screen::UsageSurface}) {
            screens.install(surface, [&asked, surface](const ScreenContext &context) {
                asked.insert(surface, context.preferredProfile);
                return new QWidget(context.parent);
            });
        }
        Fixture f;
        const auto *reports = asked.value(Screen::ReportsSurface);
        QVERIFY(reports);
        f.requests.setReportProfile(QStringLiteral("B1E5"));
        QCOMPARE(reports->profileID(), QStringLiteral("B1E5"));
        QCOMPARE(asked.value(Screen::DownloadsSurface), nullptr);
        QCOMPARE(asked.size(), 4);
    }

    // Each tab hosts its screen from the registry, chosen by the tab's tag.
    void tabsHostTheirScreens()
    {
        Fixture f;
        const auto &tabs = ContentModel::tabs();
        for (int index = 0; index < tabs.size(); ++index) {
            QCOMPARE(f.view->tabWidget()->widget(index)->objectName(),
                     ScreenRegistry::name(ContentView::screenOfTag(tabs.at(index).tag)));
        }
        QCOMPARE(ContentView::screenOfTag(ContentModel::Usage), Screen::UsageSurface);
        QCOMPARE(ContentView::screenOfTag(ContentModel::Queue), Screen::OutboxView);
    }
};

QUILLMAR_TEST(ContentViewTest)
#include "ContentViewTest.moc"
