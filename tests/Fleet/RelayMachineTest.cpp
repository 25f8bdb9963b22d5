#include "Kit/MessageLine.h"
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
#include "RelayTestSupport.h"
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

// Relayed requests of every client go through a transport on the relay server, with quick pauses.
void useRelayServer(const RelayServerSettings &settings)
{
    CloudBridgeTransport::replaceShared(
        std::make_unique<CloudBridgeTransport>(std::make_shared<PostgresCloudStore>(settings), quickTimer()));
    UserDefaults::standard().setBool(cloudClientConsentKey, true);
}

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
    std::unique_ptr<PostgresFixture> m_postgres;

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
        CloudBridgeTransport::replaceShared(nullptr);
    }
    void cleanupTestCase() { m_postgres.reset(); }

    // The bridge of this computer is paired directly and also chosen as a machine through the relay: the
    // relayed connection is refused by the duplicate-identity guard, and the machine's screen says so.
    void aRelayMachineOfABridgeAlsoPairedDirectlySaysSo()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge is not in this tree.");
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        const auto settings = m_postgres->settings(PostgresFixture::firstRole);

        StandInRelayHost hosting(bridge, settings);
        QVERIFY(hosting.start(generous));
        auto &host = hosting.host;

        useRelayServer(settings);
        storeProfiles({{"A", "Studio", bridge.endpoint(), 1},
                       {"B", "Studio by relay", QStringLiteral("icloud://") + host.hostID(), 2}});
        saveKeychainItem(bridge.token(), QStringLiteral("A"));
        saveKeychainItem(relayPlaceholderToken, QStringLiteral("B"));
        auto fleet = makeFleet();
        auto *direct = fleet->session(QStringLiteral("A"));
        auto *relayed = fleet->session(QStringLiteral("B"));
        for (auto *client : {direct, relayed}) {
            client->connectionDelay = [](int) { return 0.2; };
            client->relayPollPause = 0.1;
        }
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
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        auto settings = m_postgres->settings(PostgresFixture::firstRole);
        settings.password = QStringLiteral("wrong");
        useRelayServer(settings);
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
