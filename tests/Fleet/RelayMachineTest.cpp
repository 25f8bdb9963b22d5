#include "App/ScreenRegistry.h"
#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/CloudConnectionModel.h"
#include "CloudRelay/CloudConnectionSection.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "Fleet/BridgeSettingsView.h"
#include "Fleet/ConnectionView.h"
#include "FleetTestSupport.h"
#include "Kit/MessageLine.h"
#include "RelayFixture.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QPushButton>
#include <QTest>

using namespace FleetTest;
using namespace std::chrono_literals;

namespace {
// Bounds for a hang on a loaded machine, not for speed.
constexpr int generous = 240'000;
constexpr auto generousTask = 4min;

const QString refused = QStringLiteral("The relay server refused this role or password.");

MessageLine *offlineReasonOfRow(const BridgeSettingsView &view, const QString &profileID)
{
    return view.machineRow(profileID)->findChild<MessageLine *>(QStringLiteral("offlineReason"));
}

struct ShownScreen
{
    explicit ShownScreen(Remote *remote) : view(remote, {})
    {
        view.resize(640, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    ConnectionView view;
};
} // namespace

// A machine that is reached through the relay server, with real widgets: when its connection fails, its
// screen and its row in the Bridges tab say why from the first attempt on.
class RelayMachineTest : public QObject
{
    Q_OBJECT

private:
    RelayFixture m_relay;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        // The machine's screen with the relay's own section in it, as the program builds it.
        ScreenRegistry::current().install(Screen::CloudConnectionSection, [](const ScreenContext &context) {
            return new CloudConnectionSection(context.remote, nullptr, context.parent);
        });
    }

    void cleanup()
    {
        ScreenRegistry::current().install(Screen::CloudConnectionSection, nullptr);
        m_relay.cleanup();
    }
    void cleanupTestCase() { m_relay.stop(); }

    // The bridge of this computer is paired directly and also chosen as a machine through the relay: the
    // relayed connection is refused by the duplicate-identity guard, and the machine's screen says so.
    void aRelayMachineOfABridgeAlsoPairedDirectlySaysSo()
    {
        if (!m_relay.startHostedBridge(generous))
            return;
        auto &bridge = m_relay.bridge();
        auto &host = m_relay.host();

        RelayFixture::routeClients(m_relay.settings());
        storeProfiles({{"A", "Studio", bridge.endpoint(), 1},
                       {"B", "Studio by relay", QStringLiteral("icloud://") + host.hostID(), 2}});
        saveKeychainItem(bridge.token(), QStringLiteral("A"));
        saveKeychainItem(relayPlaceholderToken, QStringLiteral("B"));
        auto fleet = makeFleet();
        auto *direct = fleet->session(QStringLiteral("A"));
        auto *relayed = fleet->session(QStringLiteral("B"));
        for (auto *client : {direct, relayed})
            RelayFixture::quicken(*client);
        startConnecting(direct);
        QTRY_VERIFY_WITH_TIMEOUT(direct->connected(), generous);

        BridgeSettingsView bridges(fleet.get(), {});
        ShownScreen screen(relayed);
        auto *reason = screen.view.offlineReasonLine();
        QVERIFY(!reason->isVisible());

        // The first attempt is refused, and both places say why before any retry.
        const auto attempt = runToEnd(relayed->connectionDriver()->start(), generousTask);
        QVERIFY(attempt.finished);
        const auto refusal = attempt.failureText();
        QVERIFY2(refusal.startsWith(QStringLiteral("This bridge has the same identity as ") + direct->machineName()),
                 qPrintable(refusal));
        QVERIFY(reason->isVisible());
        QVERIFY2(reason->text().endsWith(refusal), qPrintable(reason->text()));
        QCOMPARE(reason->kind(), MessageLine::Kind::Warning);
        QTRY_VERIFY_WITH_TIMEOUT(offlineReasonOfRow(bridges, QStringLiteral("B"))->text().endsWith(refusal), generous);
        QVERIFY(offlineReasonOfRow(bridges, QStringLiteral("A"))->text().isEmpty());

        // Once the direct connection lets go, the machine's own retries get through and the reason goes.
        direct->resetConnection();
        QTRY_VERIFY_WITH_TIMEOUT(relayed->connected(), generous);
        QVERIFY(!reason->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(offlineReasonOfRow(bridges, QStringLiteral("B"))->text().isEmpty(), generous);
        QVERIFY(runToEnd(host.setEnabled(false)).finished);
        relayed->resetConnection();
    }

    // A saved relay password that the server refuses is named on the machine's screen, in its connection
    // and in the search for hosts, instead of asking to set up a relay server that is set up.
    void aRefusedRelayPasswordIsNamedOnTheMachinesScreen()
    {
        if (!m_relay.startServer())
            return;
        auto settings = m_relay.settings();
        settings.password = QStringLiteral("wrong");
        RelayFixture::routeClients(settings);
        storeProfiles({{"pairing", "Here", "http://127.0.0.1:19876", 0},
                       {"B", "Studio", QStringLiteral("icloud://6f9619ff-8b86-d011-b42d-00c04fc964ff"), 1}});
        saveKeychainItem(relayPlaceholderToken, QStringLiteral("B"));
        auto fleet = makeFleet();
        auto *relayed = fleet->session(QStringLiteral("B"));
        ShownScreen screen(relayed);

        const auto attempt = runToEnd(relayed->connectionDriver()->start(), generousTask);
        QVERIFY(attempt.finished);
        QCOMPARE(attempt.failureText(), refused);
        auto *reason = screen.view.offlineReasonLine();
        QVERIFY(reason->isVisible());
        QVERIFY2(reason->text().endsWith(refused), qPrintable(reason->text()));

        auto *section = screen.view.findChild<CloudConnectionSection *>();
        QVERIFY(section);
        section->searchButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section->messageLine()->text(), refused, generous);

        // Stopped by the user, the machine is offline for no fault to tell.
        relayed->resetConnection();
        QVERIFY(!reason->isVisible());
    }
};

QUILLMAR_TEST(RelayMachineTest)
#include "RelayMachineTest.moc"
