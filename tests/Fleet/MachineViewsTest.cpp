#include "App/ApplicationScreens.h"
#include "App/ScreenRegistry.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionModel.h"
#include "Fleet/ConnectionView.h"
#include "Fleet/FleetScreens.h"
#include "Fleet/MachineBadge.h"
#include "Fleet/MachineSurface.h"
#include "Fleet/MachineTabs.h"
#include "Fleet/PairedMachinesModel.h"
#include "Fleet/PreferredProfile.h"
#include "FleetTestSupport.h"
#include "Kit/NavigationStack.h"
#include "Kit/Theme.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"
#include "Usage/UsageView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace FleetTest;

namespace {
void storeMachines(int count)
{
    QList<BridgeProfile> profiles{{"pairing", "Here", "http://127.0.0.1:19876", 0}};
    for (int slot = 1; slot < count; ++slot)
        profiles.append({QStringLiteral("M%1").arg(slot), QStringLiteral("Machine %1").arg(slot + 1),
                         QStringLiteral("https://m%1.ts.net").arg(slot), slot});
    storeProfiles(profiles);
}

QStringList labelTexts(QWidget *widget)
{
    QStringList texts;
    for (const auto *label : widget->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}
} // namespace

class MachineViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        // Placeholders only: this computer's bridge controls would start the process-wide controller,
        // which outlives the settings store that each test renews.
        ScreenRegistry::current() = ScreenRegistry();
    }
    void cleanupTestCase() { ScreenRegistry::current() = ScreenRegistry(); }

    void aBadgeShowsColourLiveNameAndOfflineMark()
    {
        storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0}, {"B", "Stored", "https://b.ts.net", 2}});
        auto fleet = makeFleet();
        auto *client = fleet->session(QStringLiteral("B"));
        client->setMachineName(QStringLiteral("Studio"));
        MachineBadge badge(fleet.get(), QStringLiteral("B"));
        QTRY_COMPARE(badge.name(), QStringLiteral("Studio"));
        QCOMPARE(badge.color(), BridgeFleet::machineColor(2));
        QVERIFY(badge.showsOffline());

        setConnected(client, true);
        QTRY_VERIFY(!badge.showsOffline());

        // An id that no profile has shows the first profile as stored, not its client's live name.
        fleet->session(QStringLiteral("pairing"))->setMachineName(QStringLiteral("Live"));
        MachineBadge unknown(fleet.get(), QStringLiteral("gone"));
        QCOMPARE(unknown.name(), QStringLiteral("Here"));
        QCOMPARE(unknown.color(), BridgeFleet::machineColor(0));
    }

    void tabsListEveryMachineAndMarkTheChosenOne()
    {
        storeMachines(3);
        auto fleet = makeFleet();
        MachineTabs tabs(fleet.get());
        QCOMPARE(tabs.tabIDs(), (QStringList{"pairing", "M1", "M2"}));
        tabs.setSelection(QStringLiteral("M1"));
        QVERIFY(tabs.tab(QStringLiteral("M1"))->isChecked());
        QVERIFY(!tabs.tab(QStringLiteral("pairing"))->isChecked());

        QSignalSpy chosen(&tabs, &MachineTabs::selectionChanged);
        tabs.tab(QStringLiteral("M2"))->click();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), QStringLiteral("M2"));
        QCOMPARE(tabs.selection(), QStringLiteral("M2"));
        QVERIFY(!tabs.tab(QStringLiteral("M1"))->isChecked());

        fleet->addProfile();
        QCOMPARE(tabs.tabIDs().size(), 4);
        QVERIFY(tabs.tab(QStringLiteral("M2"))->isChecked());

        // A tab is a button, and still shows the machine's name in the secondary style.
        const auto names = tabs.tab(QStringLiteral("M2"))->findChildren<QLabel *>();
        const auto name = std::find_if(names.cbegin(), names.cend(),
                                       [](const QLabel *label) { return label->text() == QLatin1String("Machine 3"); });
        QVERIFY(name != names.cend());
        QCOMPARE((*name)->palette().color((*name)->foregroundRole()), Theme::secondaryTextColor());
    }

    void aSurfaceHostsTheScreenOfItsKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("screen");
        QTest::newRow("usage") << "usage"
                               << "UsageView";
        QTest::newRow("downloads") << "downloads"
                                   << "DownloadsView";
        QTest::newRow("reports") << "reports"
                                 << "AppReportMailbox";
        QTest::newRow("browser") << "browser"
                                 << "BrowserView";
        QTest::newRow("any other kind") << "elsewhere"
                                        << "BrowserView";
    }

    void aSurfaceHostsTheScreenOfItsKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, screen);
        const auto hosted = MachineSurface::screenOf(kind);
        QCOMPARE(ScreenRegistry::name(hosted), screen);

        storeMachines(2);
        auto fleet = makeFleet();
        QList<BridgeClient *> given;
        ScreenRegistry::current().install(hosted, [&given](const ScreenContext &context) {
            given.append(context.client);
            return new QWidget(context.parent);
        });
        MachineSurface surface(fleet.get(), kind);
        QCOMPARE(surface.host(), QStringLiteral("pairing"));
        QCOMPARE(given, (QList<BridgeClient *>{fleet->client(QStringLiteral("pairing"))}));

        // Another machine gets a screen of its own, built anew.
        QPointer<QWidget> first = surface.screen();
        surface.tabs()->tab(QStringLiteral("M1"))->click();
        QCOMPARE(surface.host(), QStringLiteral("M1"));
        QVERIFY(first.isNull());
        QCOMPARE(given.size(), 2);
        QCOMPARE(given.last(), fleet->session(QStringLiteral("M1")));
    }

    void aSurfaceFollowsRequestsForAMachine()
    {
        storeMachines(3);
        auto fleet = makeFleet();
        PreferredProfile preferred;
        preferred.setProfileID(QStringLiteral("M1"));
        MachineSurface downloads(fleet.get(), QStringLiteral("downloads"), &preferred);
        MachineSurface browser(fleet.get(), QStringLiteral("browser"));
        QCOMPARE(downloads.host(), QStringLiteral("pairing"));
        downloads.show();
        browser.show();
        QCOMPARE(downloads.host(), QStringLiteral("M1"));

        // An emptied request keeps the machine; a new one moves to it.
        preferred.setProfileID(QString());
        QCOMPARE(downloads.host(), QStringLiteral("M1"));
        preferred.setProfileID(QStringLiteral("M2"));
        QCOMPARE(downloads.host(), QStringLiteral("M2"));

        // Only the browser follows the fleet's browser requests.
        fleet->setBrowserProfile(QStringLiteral("M1"));
        QCOMPARE(browser.host(), QStringLiteral("M1"));
        QCOMPARE(downloads.host(), QStringLiteral("M2"));
        fleet->setBrowserProfile(QString());
        QCOMPARE(browser.host(), QStringLiteral("M1"));

        // A removed machine falls back to the first one, and the strip says so.
        fleet->removeProfile(QStringLiteral("M2"));
        QCOMPARE(downloads.host(), QStringLiteral("pairing"));
        QVERIFY(downloads.tabs()->tab(QStringLiteral("pairing"))->isChecked());
        QCOMPARE(downloads.tabs()->tabIDs(), (QStringList{"pairing", "M1"}));
    }

    void theBridgesTabAddsUpToFiveMachines()
    {
        storeMachines(4);
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        QVERIFY(view.addButton()->isEnabled());
        view.addButton()->click();
        QCOMPARE(fleet->profiles().size(), 5);
        QVERIFY(!view.addButton()->isEnabled());

        const auto added = fleet->profiles().last().id;
        auto *row = view.machineRow(added);
        QVERIFY(row);
        const auto texts = labelTexts(row);
        QVERIFY(texts.contains(QStringLiteral("https://")));
        QVERIFY(texts.contains(QStringLiteral("Offline / not paired")));
        QVERIFY(texts.contains(QStringLiteral("Machine 5")));
    }

    void theBridgesTabTellsOnceOfAnUnreadableList()
    {
        UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), "garbage");
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *notice = view.findChild<QWidget *>(QStringLiteral("storedProfilesNotice"));
        auto *line = view.findChild<QLabel *>(QStringLiteral("storedProfilesNoticeLine"));
        auto *dismiss = view.findChild<QPushButton *>(QStringLiteral("dismissStoredProfilesNotice"));
        QVERIFY(notice && line && dismiss);
        QVERIFY(notice->isVisible());
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), fleet->storedProfilesNotice());
        QVERIFY(line->text().contains(QStringLiteral("bridgeProfiles-unreadable")));

        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(!notice->isVisible());
        QCOMPARE(fleet->storedProfilesNotice(), QString());
        // Later changes to the list do not bring it back.
        fleet->addProfile();
        QCoreApplication::processEvents();
        QVERIFY(!notice->isVisible());

        // A readable list says nothing.
        auto next = makeFleet();
        BridgeSettingsView quiet(next.get(), {});
        quiet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&quiet));
        QVERIFY(!quiet.findChild<QWidget *>(QStringLiteral("storedProfilesNotice"))->isVisible());
    }

    // Against the stand-in bridge: a paired machine that goes away reads "Offline", not "not paired".
    void aPairedMachineThatGoesAwayReadsOffline()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        storeMachines(3);
        auto fleet = makeFleet();
        auto *client = fleet->session(QStringLiteral("M1"));
        client->setEndpoint(bridge.endpoint());
        client->setToken(bridge.token());
        BridgeSettingsView view(fleet.get(), {});
        const auto stateOf = [&view](const char *id) {
            return labelTexts(view.machineRow(QString::fromLatin1(id)))
                .filter(QRegularExpression("^(Connected|Offline)"));
        };
        QCOMPARE(stateOf("M1"), QStringList{"Offline"});
        QCOMPARE(stateOf("M2"), QStringList{"Offline / not paired"});

        startConnecting(client);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf("M1"), QStringList{"Connected"}, 15000);
        bridge.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf("M1"), QStringList{"Offline"}, 15000);
        QCOMPARE(ConnectionModel::machineState(false, QString()), QStringLiteral("Offline / not paired"));
    }

    void onlyOtherMachinesCanBeRemoved()
    {
        storeMachines(3);
        auto fleet = makeFleet();
        setConnected(fleet->session(QStringLiteral("M1")), true);
        BridgeSettingsView view(fleet.get(), {});
        QVERIFY(!view.machineRow(QStringLiteral("pairing"))->findChild<QPushButton *>(QStringLiteral("removeButton")));
        QVERIFY(labelTexts(view.machineRow(QStringLiteral("M1"))).contains(QStringLiteral("Connected")));

        auto *remove = view.machineRow(QStringLiteral("M2"))->findChild<QPushButton *>(QStringLiteral("removeButton"));
        QVERIFY(remove);
        remove->click();
        QTRY_COMPARE(ids(fleet->profiles()), (QStringList{"pairing", "M1"}));
        QVERIFY(!view.machineRow(QStringLiteral("M2")));
        QVERIFY(view.addButton()->isEnabled());
    }

    // Rows and badges follow their client's own change signals, and a badge whose machine goes shows the
    // first machine's state from then on.
    void rowsAndBadgesFollowTheirClient()
    {
        storeMachines(3);
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        auto *client = fleet->session(QStringLiteral("M1"));
        client->setEndpoint(QStringLiteral("https://studio.ts.net"));
        setConnected(client, true);
        auto texts = labelTexts(view.machineRow(QStringLiteral("M1")));
        QVERIFY(texts.contains(QStringLiteral("https://studio.ts.net")));
        QVERIFY(texts.contains(QStringLiteral("Connected")));

        MachineBadge badge(fleet.get(), QStringLiteral("M2"));
        QVERIFY(badge.showsOffline());
        fleet->removeProfile(QStringLiteral("M2"));
        QCOMPARE(badge.name(), QStringLiteral("Here"));
        QCOMPARE(badge.color(), BridgeFleet::machineColor(0));
        setConnected(fleet->session(QStringLiteral("pairing")), true);
        QVERIFY(!badge.showsOffline());
    }

    // A relay address reads as the relay and its host, never as the stored "icloud://" value, which stays.
    void aRelayMachineReadsByItsHost()
    {
        storeMachines(2);
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        auto *client = fleet->session(QStringLiteral("M1"));
        const auto hostID = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        const auto relayEndpoint = QStringLiteral("icloud://") + hostID;
        const auto rowTexts = [&] { return labelTexts(view.machineRow(QStringLiteral("M1"))).join(QLatin1Char('|')); };

        client->setMachineName(QStringLiteral("Studio"));
        client->setEndpoint(relayEndpoint);
        QVERIFY2(rowTexts().contains(QStringLiteral("Relay \u00b7 Studio")), qPrintable(rowTexts()));
        QVERIFY2(!rowTexts().contains(QStringLiteral("icloud")), qPrintable(rowTexts()));
        QCOMPARE(client->endpoint(), relayEndpoint);
        QCOMPARE(fleet->machineList().index(1).data(PairedMachinesModel::EndpointRole).toString(), relayEndpoint);

        // Without a name the host's id stands in; renaming reaches the row at once.
        client->setMachineName(QString());
        QVERIFY2(rowTexts().contains(QStringLiteral("Relay \u00b7 ") + hostID), qPrintable(rowTexts()));
        client->setMachineName(QStringLiteral("Attic"));
        QVERIFY2(rowTexts().contains(QStringLiteral("Relay \u00b7 Attic")), qPrintable(rowTexts()));

        client->setEndpoint(QStringLiteral("https://attic.ts.net"));
        QVERIFY2(rowTexts().contains(QStringLiteral("https://attic.ts.net")), qPrintable(rowTexts()));
        QVERIFY(!rowTexts().contains(QStringLiteral("Relay")));
    }

    // The fleet's first machine is this computer's own bridge: only its screen offers to install it.
    void onlyTheFirstMachinesScreenInstallsTheBridge()
    {
        storeMachines(2);
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        view.openMachine(QStringLiteral("pairing"));
        auto *here = qobject_cast<ConnectionView *>(view.navigation()->current());
        QVERIFY(here && here->installButton());
        view.openMachine(QStringLiteral("M1"));
        auto *there = qobject_cast<ConnectionView *>(view.navigation()->current());
        QVERIFY(there && there != here);
        QCOMPARE(there->installButton(), nullptr);
    }

    void theShellHostsTheFleetsScreens()
    {
        storeMachines(2);
        auto fleet = makeFleet();
        auto &screens = ScreenRegistry::current();
        installApplicationScreens(screens);
        // The real controls of this computer's bridge would start the process-wide controller.
        screens.install(Screen::LocalBridgeControls, nullptr);
        ScreenContext context;
        context.fleet = fleet.get();
        std::unique_ptr<QWidget> bridges(screens.create(Screen::BridgeSettingsView, context));
        QVERIFY(qobject_cast<BridgeSettingsView *>(bridges.get()));

        PreferredProfile preferred;
        context.preferredProfile = &preferred;
        std::unique_ptr<QWidget> reports(screens.create(Screen::ReportsSurface, context));
        auto *surface = qobject_cast<MachineSurface *>(reports.get());
        QVERIFY(surface);
        QCOMPARE(surface->kind(), QStringLiteral("reports"));
        // The main window keeps the preferred machine current through the preference it hands over.
        QCOMPARE(surface->host(), QStringLiteral("pairing"));
        preferred.setProfileID(QStringLiteral("M1"));
        QCOMPARE(surface->host(), QStringLiteral("M1"));

        context.preferredProfile = nullptr;
        std::unique_ptr<QWidget> usage(screens.create(Screen::UsageSurface, context));
        auto *usageView = qobject_cast<UsageView *>(qobject_cast<MachineSurface *>(usage.get())->screen());
        QVERIFY(usageView);
        QCOMPARE(usageView->client(), fleet->session(QStringLiteral("pairing")));
    }

    void aRowOpensTheMachinesConnectionScreen()
    {
        storeMachines(2);
        auto fleet = makeFleet();
        BridgeSettingsView view(fleet.get(), {});
        view.openMachine(QStringLiteral("M1"));
        QCOMPARE(view.navigation()->depth(), 2);
        auto *screen = qobject_cast<ConnectionView *>(view.navigation()->current());
        QVERIFY(screen);
        QCOMPARE(screen->remote(), fleet->session(QStringLiteral("M1")));

        // Removing that machine elsewhere leaves its screen.
        fleet->removeProfile(QStringLiteral("M1"));
        QCOMPARE(view.navigation()->depth(), 1);
    }
};

QUILLMAR_TEST(MachineViewsTest)
#include "MachineViewsTest.moc"
