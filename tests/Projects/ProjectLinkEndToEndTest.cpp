#include "App/ContentModel.h"
#include "App/HostNavigation.h"
#include "BridgeClient/Remote.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/NotificationRequests.h"
#include "Projects/ProjectReference.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTest>

namespace {
// A main window's model over a fleet whose first machine is connected to the stand-in bridge.
struct Window
{
    explicit Window(const StandInBridge &bridge)
    {
        client = fleet.session(fleet.profiles().first().id);
        client->connectionDelay = [](int) { return 0.2; };
        client->setEndpoint(bridge.endpoint());
        client->setToken(bridge.token());
        startConnecting(client);
        model =
            std::make_unique<ContentModel>(fleet, *client, requests, navigation,
                                           ContentModel::Actions{[](WindowID) {}, [] {}, [] {}, [] { return true; }});
    }

    BridgeFleet fleet;
    NotificationRequests requests;
    HostNavigation navigation;
    Remote *client = nullptr;
    std::unique_ptr<ContentModel> model;
};
} // namespace

// A project link opened in the main window, against the stand-in bridge that hosts the project.
class ProjectLinkEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void anOpenedLinkShowsItsProjectInTheProjectsTab()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Window window(bridge);
        auto &client = *window.client;
        QTRY_VERIFY(client.connected() && !client.bridgeID().isEmpty());
        const auto created = Project::fromJson(wait(client.request(
            QStringLiteral("/projects"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Linked site")},
                                                     {QStringLiteral("group"), QString()}})));
        QVERIFY(created);
        const auto reference = ProjectReference::of(*created, client.bridgeID());
        QVERIFY(reference);

        window.model->setSection(ContentModel::Queue);
        window.model->openURL(reference->link());
        QTRY_VERIFY(window.fleet.requestedProject().has_value());
        QCOMPARE(window.fleet.requestedProject()->project.id, created->id);
        QCOMPARE(window.fleet.requestedProject()->host, client.profileID());
        QCOMPARE(window.model->section(), int(ContentModel::Projects));
        QCOMPARE(window.fleet.requestedSection(), std::nullopt);
        QVERIFY(client.error().isEmpty());

        // A project the bridge does not have: the window says so and stays where it is.
        window.fleet.setRequestedProject(std::nullopt);
        window.model->setSection(ContentModel::Queue);
        window.model->openURL(ProjectReference::make(client.bridgeID(), QStringLiteral("gone"))->link());
        QTRY_VERIFY(!client.error().isEmpty());
        QCOMPARE(client.error(), QStringLiteral("The referenced project is not available. Reconnect its host "
                                                "computer and refresh Projects."));
        QCOMPARE(window.model->section(), int(ContentModel::Queue));
        QVERIFY(!window.fleet.requestedProject());
    }
};

QUILLMAR_TEST(ProjectLinkEndToEndTest)
#include "ProjectLinkEndToEndTest.moc"
