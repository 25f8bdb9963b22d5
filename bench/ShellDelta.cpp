// Cost of one streamed "item/agentMessage/delta" through the whole shell (five connected clients in
// the fleet, the main window and its Bridges tab shown offscreen), against the same delta applied to a
// lone client, with 100 and with 10,000 rows in the selected chat's timeline.

#include "App/AppSettings.h"
#include "App/ContentModel.h"
#include "App/ContentView.h"
#include "App/HostNavigation.h"
#include "App/WindowRouter.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "Notifications/NotificationRequests.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TimelineFixture.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>

namespace {
using namespace TimelineFixture;
constexpr int deltas = 5000;

// The fleet without the start-up work that would reach for real bridges.
class QuietFleet : public BridgeFleet
{
public:
    using BridgeFleet::BridgeFleet;
    void start() override {}
};

// Each delta is applied and then the event loop runs once, as it does between two bridge replies,
// so that whatever the delta schedules is paid for.
double measure(Remote &remote)
{
    return microsecondsPerDelta(remote, deltas);
}

double loneClient(int rows)
{
    TestEnvironment environment;
    Remote remote(QStringLiteral("bench"));
    fillTimeline(remote, rows);
    return measure(remote);
}

double wholeShell(int rows)
{
    TestEnvironment environment;
    QList<BridgeProfile> profiles;
    for (int slot = 0; slot < BridgeFleet::maximumProfiles; ++slot)
        profiles.append({slot == 0 ? QStringLiteral("pairing") : QStringLiteral("machine-%1").arg(slot),
                         QStringLiteral("Machine %1").arg(slot + 1), QStringLiteral("https://m%1.ts.net").arg(slot),
                         slot});
    UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));

    QuietFleet fleet(std::make_unique<FakeNetworkPathMonitor>());
    for (const auto &profile : std::as_const(profiles))
        fleet.session(profile.id)->connectionStateChanged(BridgeConnectionDriver::State::connected());
    auto &remote = *fleet.session(profiles.first().id);
    fillTimeline(remote, rows);

    // The first-run sheet was offered before, so none covers the window.
    UserDefaults::standard().setBool(ContentModel::freshSetupOfferedKey, true);
    NotificationRequests requests;
    HostNavigation navigation;
    AppSettings settings;
    WindowRouter router;
    ContentView window(fleet, remote, requests, navigation, settings, router);
    window.model().setSection(ContentModel::Bridges);
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    return measure(remote);
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The best of three runs each, so that a busy machine does not decide the ratios.
    double lone[2] = {1e9, 1e9};
    double shell[2] = {1e9, 1e9};
    const int rows[2] = {100, 10000};
    for (int run = 0; run < 3; ++run) {
        for (int size = 0; size < 2; ++size) {
            lone[size] = std::min(lone[size], loneClient(rows[size]));
            shell[size] = std::min(shell[size], wholeShell(rows[size]));
        }
    }
    std::printf("delta through the shell: %.2f us (lone client %.2f us) with 100 rows; %.2f us (lone %.2f us) with "
                "10,000 rows\n",
                shell[0], lone[0], shell[1], lone[1]);
    std::printf("shell / lone: %.2f and %.2f (target at most 2); 10,000 / 100 rows through the shell: %.2f (target "
                "within 1.5)\n",
                shell[0] / lone[0], shell[1] / lone[1], shell[1] / shell[0]);
    return 0;
}
