#include "App/ContentModel.h"

#include "App/HostNavigation.h"
#include "BridgeClient/Remote.h"
#include "LocalHost/BridgeRuntime.h"
#include "ManualClock.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/UserDefaults.h"
#include "Registration/RegistrationRelay.h"
#include "ShellFakes.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

Q_DECLARE_METATYPE(ScenePhase)

namespace {
// One main window's model with a fake of everything around it.
struct Fixture
{
    RecordingFleet fleet;
    NotificationRequests requests;
    HostNavigation navigation;
    QStringList opened;
    int activations = 0;
    int shown = 0;
    bool front = true;
    std::unique_ptr<ContentModel> model;

    // `before` prepares the fleet and the requests before the window exists; `registration`, when given, is the
    // device registration the window starts.
    explicit Fixture(const std::function<void(RecordingFleet &, NotificationRequests &)> &before = {},
                     RegistrationRelay *registration = nullptr)
    {
        setBridgeRuntimeInstalled(true);
        if (before)
            before(fleet, requests);
        ContentModel::Actions actions;
        actions.openWindow = [this](WindowID identifier) { opened.append(windowIdentifier(identifier)); };
        actions.activate = [this] { ++activations; };
        actions.showWindow = [this] { ++shown; };
        actions.isFrontWindow = [this] { return front; };
        model = std::make_unique<ContentModel>(fleet, *fleet.session(fleet.profiles().first().id), requests, navigation,
                                               actions, registration);
    }

    // The fleet announces a change of its pending requests.
    void setPending(QList<HostedRequest> requests)
    {
        fleet.pending = std::move(requests);
        Q_EMIT fleet.pendingRequestsChanged();
    }
};
} // namespace

class ContentModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void startupStartsTheFleetAndOpensNothing()
    {
        Fixture f;
        f.model->startupTask();
        QCOMPARE(f.fleet.calls, QStringList{"startFleet"});
        QVERIFY(f.opened.isEmpty());
    }

    void startupShowsTheFirstRunSheetOnlyWithoutTheRuntime()
    {
        // The check itself: "<bridge home>/.venv/bin/python".
        QVERIFY(!bridgeRuntimeInstalled());
        QVERIFY(setBridgeRuntimeInstalled(true));
        QVERIFY(bridgeRuntimeInstalled());

        Fixture f;
        f.model->startupTask();
        QVERIFY(!f.model->showFreshSetup());
        QVERIFY(setBridgeRuntimeInstalled(false));
        f.model->startupTask();
        QVERIFY(f.model->showFreshSetup());
    }

    // A computer without a bridge of its own (a client of other computers' bridges) is asked on its
    // first launch only: later launches and windows leave the installing to the Bridges tab.
    void theFirstRunSheetComesOnTheFirstLaunchOnly()
    {
        {
            Fixture first;
            QVERIFY(setBridgeRuntimeInstalled(false));
            first.model->startupTask();
            QVERIFY(first.model->showFreshSetup());
        }
        UserDefaults::resetStandard();
        Fixture later;
        QVERIFY(setBridgeRuntimeInstalled(false));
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
        QTest::newRow("an approval waiting") << false << QList<HostedRequest>{RecordingFleet::approval("a")} << false;
        QTest::newRow("a question waiting") << false << QList<HostedRequest>{RecordingFleet::question("a")} << true;
        QTest::newRow("launched by a review action") << true << QList<HostedRequest>{} << true;
    }

    void startupOpensRequestsForAReviewOrAWaitingQuestion()
    {
        QFETCH(bool, reviewRequested);
        QFETCH(QList<HostedRequest>, pending);
        QFETCH(bool, opens);
        Fixture f([&](RecordingFleet &fleet, NotificationRequests &requests) {
            fleet.pending = pending;
            requests.setReviewRequested(reviewRequested);
        });
        f.model->startupTask();
        QCOMPARE(f.opened.contains(QStringLiteral("requests")), opens);
        QVERIFY(!f.model->showApprovals());
        QVERIFY(!f.requests.reviewRequested());
    }

    // Which changes of the pending list open the "requests" window.
    void aNewQuestionOpensRequestsOnce()
    {
        Fixture f;
        const auto question = RecordingFleet::question("a");
        const auto approval = RecordingFleet::approval("b");

        f.setPending({approval});
        QVERIFY(!f.opened.contains(QStringLiteral("requests")));

        f.setPending({approval, question});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);
        QCOMPARE(f.activations, 1);
        QVERIFY(!f.model->showApprovals());

        // A further approval while the question is still pending does not open it again.
        f.setPending({approval, question, RecordingFleet::approval("c")});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);

        // A second question does.
        f.setPending({approval, question, RecordingFleet::question("d")});
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 2);
    }

    void anEmptiedListClearsTheRequestAndTheBanner()
    {
        Fixture f;
        f.setPending({RecordingFleet::approval("a")});
        QVERIFY(f.model->hasPendingRequests());
        f.setPending({});
        QVERIFY(!f.model->hasPendingRequests());
        QVERIFY(!f.model->showApprovals());
    }

    void anUnchangedListIsNoChange()
    {
        Fixture f;
        f.setPending({RecordingFleet::question("a")});
        Q_EMIT f.fleet.pendingRequestsChanged();
        QCOMPARE(f.opened.count(QStringLiteral("requests")), 1);
    }

    void bannerTellsCountAndKind()
    {
        Fixture f;
        f.setPending({RecordingFleet::approval("a"), RecordingFleet::approval("b")});
        QCOMPARE(f.model->bannerText(), QStringLiteral("2 request(s) need your response"));
        QCOMPARE(f.model->bannerAccessibleName(), QStringLiteral("Review 2 pending requests"));
        QCOMPARE(f.model->bannerSymbol(), QStringLiteral("hand.raised.fill"));
        f.setPending({RecordingFleet::approval("a"), RecordingFleet::question("b"), RecordingFleet::approval("c")});
        QCOMPARE(f.model->bannerText(), QStringLiteral("3 request(s) need your response"));
        QCOMPARE(f.model->bannerSymbol(), QStringLiteral("questionmark.bubble.fill"));
    }

    void hostNavigationActsOnEveryRequest_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("section");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<int>("shown");
        QTest::newRow("bridge controls") << "bridge-controls" << int(ContentModel::Bridges)
                                         << QStringList{"bridge-controls"} << 0;
        QTest::newRow("bridge set-up") << "bridge-setup" << int(ContentModel::Bridges) << QStringList{"bridge-setup"}
                                       << 0;
        QTest::newRow("downloads") << "downloads" << int(ContentModel::Downloads) << QStringList{} << 1;
        QTest::newRow("permissions") << "permissions" << int(ContentModel::Browser) << QStringList{} << 1;
        QTest::newRow("unknown") << "requests" << int(ContentModel::Bridges) << QStringList{} << 0;
    }

    void hostNavigationActsOnEveryRequest()
    {
        QFETCH(QString, destination);
        QFETCH(int, section);
        QFETCH(QStringList, opened);
        QFETCH(int, shown);
        Fixture f;
        f.navigation.request(destination);
        QCOMPARE(f.model->section(), section);
        QCOMPARE(f.opened, opened);
        QCOMPARE(f.shown, shown);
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

    // A project link of a bridge that is not paired says so and leaves the window where it is.
    void aProjectLinkOfAnUnpairedBridgeStaysOnTheTab()
    {
        Fixture f;
        f.model->setSection(ContentModel::Queue);
        f.model->openURL(QStringLiteral("quillmar://project?bridge=7c9e6679-7425-40de-944b-e07fc1f90ae7&id=x"));
        QTRY_COMPARE(f.model->remote().error(),
                     QStringLiteral("Pair this project\u2019s original bridge before opening or linking it."));
        QCOMPARE(f.model->section(), int(ContentModel::Queue));
        QCOMPARE(f.fleet.requestedProject(), std::nullopt);
        QCOMPARE(f.fleet.requestedSection(), std::nullopt);
        QCOMPARE(f.navigation.revision(), 0);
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
        f.requests.setReportsRequested(true);
        QCOMPARE(f.model->section(), int(ContentModel::Bridges));
        QVERIFY(f.requests.reportsRequested());

        Fixture front;
        front.requests.setReportsRequested(true);
        QCOMPARE(front.model->section(), int(ContentModel::Reports));
        QVERIFY(!front.requests.reportsRequested());
    }

    void reviewRequestOpensRequests()
    {
        Fixture f;
        f.requests.setReviewRequested(true);
        QVERIFY(f.opened.contains(QStringLiteral("requests")));
        QVERIFY(!f.requests.reviewRequested());
        QVERIFY(!f.model->showApprovals());
        QVERIFY(f.activations >= 1);
    }

    void returningToTheForeground_data()
    {
        QTest::addColumn<ScenePhase>("from");
        QTest::addColumn<ScenePhase>("to");
        QTest::addColumn<int>("reconnects");
        QTest::addColumn<int>("opens");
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
        QFETCH(int, opens);
        Fixture f;
        f.fleet.pending = {RecordingFleet::question("a")};
        f.model->scenePhaseChanged(from, to);
        QCOMPARE(f.fleet.count(QStringLiteral("reconnectAll")), reconnects);
        // A waiting question opens the "requests" window whenever the window becomes active.
        QCOMPARE(f.opened.count(QStringLiteral("requests")), opens);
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

    // The start-up task hands the registration this window's two windows and starts its polling; a notice
    // opened after the window has gone opens nothing.
    void startupStartsTheRegistrationWithThisWindowsWindows()
    {
        ManualClock clock;
        RegistrationRelay::Setup setup;
        setup.clock = &clock;
        setup.hooks.readSecret = [](const QString &) { return QString(); };
        RegistrationRelay relay(std::move(setup));
        auto f = std::make_unique<Fixture>(nullptr, &relay);
        QVERIFY(!relay.isPolling());
        f->model->startupTask();
        QVERIFY(relay.isPolling());
        QVERIFY(f->opened.isEmpty());

        relay.openFromNotice(false);
        relay.openFromNotice(true);
        QCOMPARE(f->opened, (QStringList{windowIdentifier(WindowID::RegistrationStatus),
                                         windowIdentifier(WindowID::RegistrationPublisher)}));
        auto &opened = f->opened;
        f->model.reset();
        relay.openFromNotice(false);
        relay.openFromNotice(true);
        QCOMPARE(opened.size(), 2);
    }
};

QUILLMAR_TEST(ContentModelTest)
#include "ContentModelTest.moc"
