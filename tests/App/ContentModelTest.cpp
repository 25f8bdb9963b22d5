#include "App/ContentModel.h"

#include "App/HostNavigation.h"
#include "BridgeClient/Remote.h"
#include "FakeAppServices.h"
#include "LocalHost/LocalBridgeController.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

Q_DECLARE_METATYPE(ScenePhase)

namespace {
// One main window's model with a fake of everything around it.
struct Fixture
{
    BridgeFleet fleet;
    FakeAppServices services;
    HostNavigation navigation;
    QStringList opened;
    int activations = 0;
    int shown = 0;
    bool front = true;
    std::unique_ptr<ContentModel> model;

    // `before` prepares the services before the window exists.
    explicit Fixture(const std::function<void(FakeAppServices &)> &before = {})
    {
        if (before)
            before(services);
        ContentModel::Actions actions;
        actions.openWindow = [this](WindowID identifier) { opened.append(windowIdentifier(identifier)); };
        actions.activate = [this] { ++activations; };
        actions.showWindow = [this] { ++shown; };
        actions.isFrontWindow = [this] { return front; };
        model = std::make_unique<ContentModel>(fleet, *fleet.session(fleet.profiles().first().id), services, navigation,
                                               actions);
    }

    // The fleet announces a change of its pending requests.
    void setPending(QList<HostedRequest> requests)
    {
        services.pending = std::move(requests);
        Q_EMIT fleet.pendingRequestsChanged();
    }
};
} // namespace

class ContentModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void startupRunsItsStepsInOrder()
    {
        Fixture f;
        f.model->startupTask();
        QCOMPARE(f.services.calls(),
                 (QStringList{"setRegistrationWindowHooks", "startRegistrationPolling", "bridgeRuntimeInstalled",
                              "startFleet", "attachPush", "startNotifications"}));
        QVERIFY(f.opened.isEmpty());

        // The registration relay opens its windows through this window.
        f.services.showRecipient();
        f.services.showPublisher();
        QCOMPARE(f.opened, (QStringList{"registration-status", "registration-publisher"}));
    }

    void startupShowsTheFirstRunSheetOnlyWithoutTheRuntime()
    {
        Fixture f;
        AppServices real;
        // The real check: "<bridge home>/.venv/bin/python".
        QVERIFY(!real.bridgeRuntimeInstalled());
        const auto python = bridgeHome() + QStringLiteral("/.venv/bin/python");
        QVERIFY(QDir().mkpath(QFileInfo(python).absolutePath()));
        QFile file(python);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(real.bridgeRuntimeInstalled());
        QFile::remove(python);

        f.services.runtimeInstalled = true;
        f.model->startupTask();
        QVERIFY(!f.model->showFreshSetup());
        f.services.runtimeInstalled = false;
        f.model->startupTask();
        QVERIFY(f.model->showFreshSetup());
    }

    // A computer without a bridge of its own (a client of other computers' bridges) is asked on its
    // first launch only: later launches and windows leave the installing to the Bridges tab.
    void theFirstRunSheetComesOnTheFirstLaunchOnly()
    {
        {
            Fixture first;
            first.services.runtimeInstalled = false;
            first.model->startupTask();
            QVERIFY(first.model->showFreshSetup());
        }
        UserDefaults::resetStandard();
        Fixture later;
        later.services.runtimeInstalled = false;
        later.model->startupTask();
        QVERIFY(!later.model->showFreshSetup());
        QVERIFY(!ContentModel::freshSetupDue(false, true));
        QVERIFY(!ContentModel::freshSetupDue(true, false));
    }

    void startupOpensRequestsForAReviewOrAWaitingQuestion_data()
    {
        QTest::addColumn<bool>("reviewRequested");
        QTest::addColumn<QList<HostedRequest>>("pending");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing waiting") << false << QList<HostedRequest>{} << false;
        QTest::newRow("an approval waiting") << false << QList<HostedRequest>{FakeAppServices::approval("a")} << false;
        QTest::newRow("a question waiting") << false << QList<HostedRequest>{FakeAppServices::question("a")} << true;
        QTest::newRow("launched by a review action") << true << QList<HostedRequest>{} << true;
    }

    void startupOpensRequestsForAReviewOrAWaitingQuestion()
    {
        QFETCH(bool, reviewRequested);
        QFETCH(QList<HostedRequest>, pending);
        QFETCH(bool, opens);
        Fixture f([&](FakeAppServices &services) {
            services.pending = pending;
            services.setReviewRequested(reviewRequested);
        });
        f.model->startupTask();
        QCOMPARE(f.opened.contains(QStringLiteral("requests")), opens);
        QVERIFY(!f.model->showApprovals());
        QVERIFY(!f.services.reviewRequested());
    }

    // Which changes of the pending list open the "requests" window.
    void aNewQuestionOpensRequestsOnce()
    {
        Fixture f;
        const auto question = FakeAppServices::question("a");
        const auto approval = FakeAppServices::approval("b");

        f.setPending({approval});
        QVERIFY(!f.opened.contains(QStringLiteral("requests")));

        f.setPending({approval, question});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);
        QCOMPARE(f.activations, 1);
        QVERIFY(!f.model->showApprovals());

        // A further approval while the question is still pending does not open it again.
        f.setPending({approval, question, FakeAppServices::approval("c")});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);

        // A second question does.
        f.setPending({approval, question, FakeAppServices::question("d")});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 2);

        // Every change brings the notifications in line, with the current list.
        QCOMPARE(f.services.count(QStringLiteral("synchronizeNotifications")), 4);
        QCOMPARE(f.services.synchronized.size(), 3);
    }

    void anEmptiedListClearsTheRequestAndTheBanner()
    {
        Fixture f;
        f.setPending({FakeAppServices::approval("a")});
        QVERIFY(f.model->hasPendingRequests());
        f.setPending({});
        QVERIFY(!f.model->hasPendingRequests());
        QVERIFY(!f.model->showApprovals());
        QCOMPARE(f.services.count(QStringLiteral("synchronizeNotifications")), 2);
        QVERIFY(f.services.synchronized.isEmpty());
    }

    void anUnchangedListIsNoChange()
    {
        Fixture f;
        f.setPending({FakeAppServices::question("a")});
        Q_EMIT f.fleet.pendingRequestsChanged();
        QCOMPARE(f.services.count(QStringLiteral("synchronizeNotifications")), 1);
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);
    }

    void bannerTellsCountAndKind()
    {
        Fixture f;
        f.setPending({FakeAppServices::approval("a"), FakeAppServices::approval("b")});
        QCOMPARE(f.model->bannerText(), QStringLiteral("2 request(s) need your response"));
        QCOMPARE(f.model->bannerAccessibleName(), QStringLiteral("Review 2 pending requests"));
        QCOMPARE(f.model->bannerSymbol(), QStringLiteral("hand.raised.fill"));
        f.setPending({FakeAppServices::approval("a"), FakeAppServices::question("b"), FakeAppServices::approval("c")});
        QCOMPARE(f.model->bannerText(), QStringLiteral("3 request(s) need your response"));
        QCOMPARE(f.model->bannerSymbol(), QStringLiteral("questionmark.bubble.fill"));
    }

    void notificationPermissionChangesSynchronize()
    {
        Fixture f;
        f.services.setAllowed(true);
        f.services.setAllowed(false);
        QCOMPARE(f.services.count(QStringLiteral("synchronizeNotifications")), 2);
    }

    void hostNavigationActsOnEveryRequest_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("section");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("permissions");
        QTest::newRow("bridge controls") << "bridge-controls" << int(ContentModel::Bridges)
                                         << QStringList{"bridge-controls"} << 0 << false;
        QTest::newRow("bridge set-up") << "bridge-setup" << int(ContentModel::Bridges) << QStringList{"bridge-setup"}
                                       << 0 << false;
        QTest::newRow("downloads") << "downloads" << int(ContentModel::Downloads) << QStringList{} << 1 << false;
        QTest::newRow("permissions") << "permissions" << int(ContentModel::Browser) << QStringList{} << 1 << true;
        QTest::newRow("unknown") << "requests" << int(ContentModel::Bridges) << QStringList{} << 0 << false;
    }

    void hostNavigationActsOnEveryRequest()
    {
        QFETCH(QString, destination);
        QFETCH(int, section);
        QFETCH(QStringList, opened);
        QFETCH(int, shown);
        QFETCH(bool, permissions);
        Fixture f;
        f.navigation.request(destination);
        QCOMPARE(f.model->section(), section);
        QCOMPARE(f.opened, opened);
        QCOMPARE(f.shown, shown);
        QCOMPARE(f.services.count(QStringLiteral("requestDesktopControlPermissions")), permissions ? 1 : 0);
        QCOMPARE(f.activations, 1);

        // The same request again acts again, also after the user moved to another tab.
        f.model->setSection(ContentModel::Usage);
        f.navigation.request(destination);
        QCOMPARE(f.activations, 2);
        QCOMPARE(f.shown, 2 * shown);
        if (section != ContentModel::Bridges)
            QCOMPARE(f.model->section(), section);
    }

    void linksReachHostNavigationOnlyWhenAccepted()
    {
        Fixture f;
        f.model->openURL(QStringLiteral("quillmar-host://downloads"));
        QCOMPARE(f.navigation.revision(), 1);
        QCOMPARE(f.model->section(), int(ContentModel::Downloads));
        f.model->openURL(QStringLiteral("quillmar-host://Downloads"));
        f.model->openURL(QStringLiteral("quillmar-host://downloads?x"));
        f.model->openURL(QStringLiteral("https://example.com"));
        QCOMPARE(f.navigation.revision(), 1);
        QCOMPARE(f.activations, 1);
    }

    void aResolvedProjectLinkShowsProjects()
    {
        Fixture f;
        const auto link = QStringLiteral("quillmar://project?bridge=7c9e6679-7425-40de-944b-e07fc1f90ae7&id=site");
        f.services.resolvableProjectLink = link;
        f.model->openURL(link);
        QTRY_COMPARE(f.model->section(), int(ContentModel::Projects));
        QCOMPARE(f.fleet.requestedSection(), std::nullopt);
        QCOMPARE(f.navigation.revision(), 0);
    }

    void anUnresolvedProjectLinkStaysOnTheTab()
    {
        Fixture f;
        f.model->setSection(ContentModel::Queue);
        f.model->openURL(QStringLiteral("quillmar://project?bridge=7c9e6679-7425-40de-944b-e07fc1f90ae7&id=x"));
        QTRY_COMPARE(f.services.count(QStringLiteral("requestProject")), 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.model->section(), int(ContentModel::Queue));
        QCOMPARE(f.fleet.requestedSection(), std::nullopt);
    }

    void tabRequestsAreTakenAndCleared()
    {
        Fixture f;
        f.fleet.setRequestedSection(ContentModel::Usage);
        QCOMPARE(f.model->section(), int(ContentModel::Usage));
        QCOMPARE(f.fleet.requestedSection(), std::nullopt);
    }

    void reportsRequestShowsReportsInTheFrontWindow()
    {
        Fixture f;
        f.front = false;
        f.services.setReportsRequested(true);
        QCOMPARE(f.model->section(), int(ContentModel::Bridges));
        QVERIFY(f.services.reportsRequested());

        Fixture front;
        front.services.setReportsRequested(true);
        QCOMPARE(front.model->section(), int(ContentModel::Reports));
        QVERIFY(!front.services.reportsRequested());
    }

    void reviewRequestOpensRequests()
    {
        Fixture f;
        f.services.setReviewRequested(true);
        QVERIFY(f.opened.contains(QStringLiteral("requests")));
        QVERIFY(!f.services.reviewRequested());
        QVERIFY(!f.model->showApprovals());
        QVERIFY(f.activations >= 1);
    }

    void returningToTheForeground_data()
    {
        QTest::addColumn<ScenePhase>("from");
        QTest::addColumn<ScenePhase>("to");
        QTest::addColumn<int>("reconnects");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("background to active") << ScenePhase::Background << ScenePhase::Active << 1 << 1;
        QTest::newRow("inactive to active") << ScenePhase::Inactive << ScenePhase::Active << 0 << 1;
        QTest::newRow("active to inactive") << ScenePhase::Active << ScenePhase::Inactive << 0 << 0;
        QTest::newRow("active to background") << ScenePhase::Active << ScenePhase::Background << 0 << 0;
        QTest::newRow("background to inactive") << ScenePhase::Background << ScenePhase::Inactive << 0 << 0;
    }

    void returningToTheForeground()
    {
        QFETCH(ScenePhase, from);
        QFETCH(ScenePhase, to);
        QFETCH(int, reconnects);
        QFETCH(int, refreshes);
        Fixture f;
        f.services.pending = {FakeAppServices::question("a")};
        f.model->scenePhaseChanged(from, to);
        QCOMPARE(f.services.count(QStringLiteral("reconnectAll")), reconnects);
        QCOMPARE(f.services.count(QStringLiteral("refreshNotificationAccess")), refreshes);
        // A waiting question opens the "requests" window whenever the window becomes active.
        QCOMPARE(f.opened.count(QStringLiteral("requests")), refreshes);
    }

    void scenePhaseFollowsVisibilityAndFocus_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("active");
        QTest::addColumn<ScenePhase>("phase");
        QTest::newRow("hidden") << false << false << false << ScenePhase::Background;
        QTest::newRow("minimised") << true << true << false << ScenePhase::Background;
        QTest::newRow("shown, not focused") << true << false << false << ScenePhase::Inactive;
        QTest::newRow("focused") << true << false << true << ScenePhase::Active;
    }

    void scenePhaseFollowsVisibilityAndFocus()
    {
        QFETCH(bool, visible);
        QFETCH(bool, minimized);
        QFETCH(bool, active);
        QFETCH(ScenePhase, phase);
        QCOMPARE(scenePhaseOf(visible, minimized, active), phase);
    }

    // Only the first connection of a new window moves it from Bridges to Chats, and only while the user
    // has not chosen a tab.
    void onlyTheFirstConnectionMovesToChats()
    {
        Fixture f;
        QCOMPARE(f.model->section(), int(ContentModel::Bridges));
        f.model->connectedChanged(false);
        QCOMPARE(f.model->section(), int(ContentModel::Bridges));
        f.model->connectedChanged(true);
        QCOMPARE(f.model->section(), int(ContentModel::Chats));

        // Back on Bridges, a reconnection leaves the window there.
        f.model->chooseSection(ContentModel::Bridges);
        f.model->connectedChanged(false);
        f.model->connectedChanged(true);
        QCOMPARE(f.model->section(), int(ContentModel::Bridges));
    }

    void aTabChosenBeforeTheFirstConnectionStays_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::newRow("Usage") << int(ContentModel::Usage);
        QTest::newRow("Bridges itself") << int(ContentModel::Bridges);
    }
    void aTabChosenBeforeTheFirstConnectionStays()
    {
        QFETCH(int, chosen);
        Fixture f;
        f.model->chooseSection(ContentModel::Queue);
        f.model->chooseSection(chosen);
        f.model->connectedChanged(true);
        QCOMPARE(f.model->section(), chosen);
    }

    void tabsKeepTheirTagsInDisplayOrder()
    {
        QStringList labels;
        QList<int> tags;
        for (const auto &tab : ContentModel::tabs()) {
            labels.append(tab.label);
            tags.append(tab.tag);
        }
        QCOMPARE(labels, (QStringList{"Chats", "Projects", "Browser", "Queue", "App Store", "Downloads", "Reports",
                                      "Usage", "Bridges"}));
        QCOMPARE(tags, (QList<int>{0, 1, 2, 6, 8, 5, 7, 3, 4}));
    }
};

QUILLMAR_TEST(ContentModelTest)
#include "ContentModelTest.moc"
