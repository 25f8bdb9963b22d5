#include "Fleet/ConnectionModel.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Core/ClientBuild.h"
#include "FakeBridge.h"
#include "FleetTestSupport.h"
#include "ManualClock.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
using Lines = ConnectionModel::PairingCardLines;

void setState(Remote &remote, BridgeConnectionDriver::State state)
{
    remote.connectionStateChanged(state);
}

} // namespace

class ConnectionModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theDigitFilterKeepsSixAsciiDigits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");

        QTest::newRow("letters, spaces and more than six digits") << "a1 b2c3-4d5 6 7 8"
                                                                  << "123456";
        QTest::newRow("a pasted code with a line break") << "482913\n"
                                                         << "482913";
        QTest::newRow("full-width digits are dropped") << "\uff11\uff12\uff13456"
                                                       << "456";
        QTest::newRow("Arabic-Indic digits are dropped") << "\u0661\u0662"
                                                         << "";
        QTest::newRow("fewer than six") << "12 3"
                                        << "123";
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void theDigitFilterKeepsSixAsciiDigits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(ConnectionModel::filterPairingDigits(typed), kept);

        Remote remote(QStringLiteral("pairing"), false);
        ConnectionModel model(&remote);
        model.typePairingCode(typed);
        QCOMPARE(model.pairingInput(), kept);
        QCOMPARE(model.canPair(), kept.size() == 6);
    }

    void theConnectButtonFollowsTheConnection_data()
    {
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("idle") << false << false << false << "Connect" << true;
        QTest::newRow("this screen connects") << true << false << false << "Connecting\u2026" << false;
        QTest::newRow("the driver connects on its own") << false << true << false << "Connecting\u2026" << false;
        QTest::newRow("connected") << false << false << true << "Connected" << false;
    }

    void theConnectButtonFollowsTheConnection()
    {
        QFETCH(bool, connecting);
        QFETCH(bool, working);
        QFETCH(bool, connected);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        QCOMPARE(ConnectionModel::connectTitle(connecting, working, connected), title);
        QCOMPARE(ConnectionModel::canConnect(connecting, working, connected), enabled);
    }

    void theControlsFollowTheClientsConnection()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionModel model(&remote);
        QSignalSpy controls(&model, &ConnectionModel::controlsChanged);
        QVERIFY(!model.canSaveSettings());
        QVERIFY(!model.showsDisconnect());
        QVERIFY(model.canConnect());

        setState(remote, BridgeConnectionDriver::State::connecting());
        QCOMPARE(model.connectTitle(), QStringLiteral("Connecting\u2026"));
        QVERIFY(!model.canConnect());
        QVERIFY(controls.count() > 0);

        setState(remote, BridgeConnectionDriver::State::connected());
        QCOMPARE(model.connectTitle(), QStringLiteral("Connected"));
        QVERIFY(!model.canConnect());
        QVERIFY(model.showsDisconnect());
        QVERIFY(model.canSaveSettings());

        // Editing the address of a connected machine disconnects it.
        remote.setEndpoint(QStringLiteral("https://studio.ts.net"));
        QVERIFY(!remote.connected());
        QCOMPARE(model.connectTitle(), QStringLiteral("Connect"));
        QVERIFY(!model.showsDisconnect());
        QVERIFY(!model.canSaveSettings());
    }

    void aRelayAddressGivesWayToTheCaption()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionModel model(&remote);
        QVERIFY(!model.usesRelay());
        QSignalSpy controls(&model, &ConnectionModel::controlsChanged);
        remote.setEndpoint(QStringLiteral("icloud://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
        QVERIFY(model.usesRelay());
        QVERIFY(controls.count() > 0);
    }

    // Where a user reads an address: a relay endpoint by its host, anything else exactly as stored.
    void anAddressReadsAsTheUserKnowsIt_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString id = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        QTest::newRow("a Tailscale address") << "https://studio.ts.net"
                                             << "Studio"
                                             << "https://studio.ts.net";
        QTest::newRow("a relay host with a name") << "icloud://" + id << "Studio"
                                                  << "Relay \u00b7 Studio";
        QTest::newRow("a relay host without a name") << "icloud://" + id << ""
                                                     << "Relay \u00b7 " + id;
        QTest::newRow("a blank name") << "icloud://" + id << "  "
                                      << "Relay \u00b7 " + id;
        QTest::newRow("an upper-case host id") << "icloud://" + id.toUpper() << ""
                                               << "Relay \u00b7 " + id;
        // Not a relay endpoint the client would use: it reads as typed, so the user can see what is wrong.
        QTest::newRow("a relay scheme without a host id") << "icloud://studio"
                                                          << "Studio"
                                                          << "icloud://studio";
        QTest::newRow("nothing yet") << ""
                                     << "Studio"
                                     << "";
    }
    void anAddressReadsAsTheUserKnowsIt()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(ConnectionModel::shownAddress(endpoint, name), shown);
    }

    void theCardCountsDownToExpired_data()
    {
        QTest::addColumn<qint64>("millisecondsLeft");
        QTest::addColumn<bool>("used");
        QTest::addColumn<Lines>("lines");

        QTest::newRow("a fresh code") << qint64(180000) << false
                                      << Lines{"482913", "One use \u00b7 expires in 180 seconds"};
        QTest::newRow("truncated toward zero")
            << qint64(179600) << false << Lines{"482913", "One use \u00b7 expires in 179 seconds"};
        QTest::newRow("0.4 seconds before expiry")
            << qint64(400) << false << Lines{"482913", "One use \u00b7 expires in 0 seconds"};
        QTest::newRow("at expiry") << qint64(0) << false << Lines{"Expired", std::nullopt};
        QTest::newRow("after expiry") << qint64(-5000) << false << Lines{"Expired", std::nullopt};
        QTest::newRow("used before its expiry") << qint64(120000) << true << Lines{"Used", std::nullopt};
        QTest::newRow("used, then expired") << qint64(-5000) << true << Lines{"Used", std::nullopt};
    }

    void theCardCountsDownToExpired()
    {
        QFETCH(qint64, millisecondsLeft);
        QFETCH(bool, used);
        QFETCH(Lines, lines);
        const auto now = QDateTime::currentDateTimeUtc();
        QCOMPARE(ConnectionModel::pairingCardLines("482913", now.addMSecs(millisecondsLeft), now, used), lines);
    }

    void theCardAppearsWithACodeAndTicksWithTheClock()
    {
        ManualClock clock;
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionModel model(&remote, clock);
        QSignalSpy card(&model, &ConnectionModel::pairingCardChanged);
        QVERIFY(!model.showsPairingCard());
        QVERIFY(!model.countsDown());

        // A code without an expiry shows no card.
        remote.setPairingCode(QStringLiteral("482913"));
        QVERIFY(!model.showsPairingCard());

        remote.setPairingExpires(clock.now().addMSecs(1500));
        QVERIFY(model.showsPairingCard());
        QVERIFY(model.countsDown());
        QCOMPARE(model.pairingCard(), (Lines{"482913", "One use \u00b7 expires in 1 seconds"}));

        card.clear();
        clock.advance(1s);
        QCOMPARE(card.count(), 1);
        QCOMPARE(model.pairingCard(), (Lines{"482913", "One use \u00b7 expires in 0 seconds"}));

        // The card stays after expiry and says so, and the countdown ends: nothing ticks for an expired card.
        clock.advance(1s);
        QCOMPARE(model.pairingCard(), (Lines{"Expired", std::nullopt}));
        QVERIFY(model.showsPairingCard());
        QVERIFY(!model.countsDown());
        card.clear();
        clock.advance(1s);
        QCOMPARE(card.count(), 0);

        // A new code starts again.
        card.clear();
        remote.setPairingExpires(clock.now().addSecs(180));
        QVERIFY(card.count() > 0);
        QCOMPARE(model.pairingCard(), (Lines{"482913", "One use \u00b7 expires in 180 seconds"}));
        QVERIFY(model.countsDown());

        // An emptied code takes the card away and stops the countdown.
        remote.setPairingCode(QString());
        QVERIFY(!model.showsPairingCard());
        QVERIFY(!model.countsDown());
        card.clear();
        clock.advance(1s);
        QCOMPARE(card.count(), 0);
    }

    void aNewModelShowsTheClientsLastCode()
    {
        ManualClock clock;
        Remote remote(QStringLiteral("pairing"), false);
        remote.setPairingCode(QStringLiteral("482913"));
        remote.setPairingExpires(clock.now().addSecs(-1));
        ConnectionModel model(&remote, clock);
        QVERIFY(model.showsPairingCard());
        QCOMPARE(model.pairingCard(), (Lines{"Expired", std::nullopt}));
    }

    void sharedDetailsAreExactlyTheAddressAndToken()
    {
        QCOMPARE(ConnectionModel::sharedPairingText("https://studio.ts.net", "secret"),
                 QStringLiteral("Computer: https://studio.ts.net\nPairing token: secret"));
        QCOMPARE(ConnectionModel::sharedPairingText("https://studio.ts.net", ""),
                 QStringLiteral("Computer: https://studio.ts.net\nPairing token: "));

        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(QStringLiteral("https://studio.ts.net"));
        remote.setToken(QStringLiteral("secret"));
        ConnectionModel model(&remote);
        QCOMPARE(model.pairingDetails(), QStringLiteral("Computer: https://studio.ts.net\nPairing token: secret"));
    }

    void theDiagnosticsCaptionShowsBothBuilds()
    {
        QCOMPARE(ConnectionModel::diagnosticsCaption("\u2014", "\u2014"),
                 QStringLiteral("Client build \u2014 \u00b7 Bridge build \u2014"));
        QVERIFY(!clientBuild().isEmpty());
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionModel model(&remote);
        QVERIFY(model.diagnostics().startsWith(QStringLiteral("Client build ") + clientBuild()));
    }

    void aFailedPairingKeepsTheCodeAndSetsTheError()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/redeem"),
                     FakeBridge::Reply::error(401, "That pairing code is not valid."));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ConnectionModel model(&remote);

        model.typePairingCode(QStringLiteral("482913"));
        model.pair();
        QVERIFY(model.isConnecting());
        QVERIFY(!model.canPair());
        // A second press while the first runs starts nothing.
        model.pair();

        QTRY_VERIFY(!model.isConnecting());
        QCOMPARE(bridge.count(QStringLiteral("/pair/redeem")), 1);
        QCOMPARE(remote.error(), QStringLiteral("That pairing code is not valid."));
        QCOMPARE(model.pairingInput(), QStringLiteral("482913"));
        QVERIFY(model.canPair());
    }

    void aSuccessfulPairingEmptiesTheCode()
    {
        FakeBridge bridge;
        FleetTest::servePairing(bridge);
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ConnectionModel model(&remote);

        model.typePairingCode(QStringLiteral("482913"));
        model.pair();
        QTRY_VERIFY(!model.isConnecting());
        QCOMPARE(model.pairingInput(), QString());
        QVERIFY(remote.connected());
        QCOMPARE(remote.token(), QStringLiteral("fresh"));
        QCOMPARE(remote.error(), QString());
        remote.resetConnection();
    }

    // The screen may be gone before its task ends; the task still reports to the client.
    void aPairingOutlivesItsScreen()
    {
        FakeBridge bridge;
        FakeBridge::Reply refused = FakeBridge::Reply::error(401, "That pairing code is not valid.");
        refused.hold = true;
        bridge.route("POST", QStringLiteral("/pair/redeem"), refused);
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        auto model = std::make_unique<ConnectionModel>(&remote);
        model->typePairingCode(QStringLiteral("482913"));
        model->pair();
        QTRY_COMPARE(bridge.heldCount(), 1);
        model.reset();
        bridge.release();
        QTRY_COMPARE(remote.error(), QStringLiteral("That pairing code is not valid."));
    }

    void aFailedConnectSetsTheErrorAndEndsConnecting()
    {
        FakeBridge bridge;
        bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(401, "Wrong token."));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(QStringLiteral("stale"));
        ConnectionModel model(&remote);

        QSignalSpy connecting(&model, &ConnectionModel::connectingChanged);
        model.connectBridge();
        QVERIFY(model.isConnecting());
        QVERIFY(!model.canConnect());
        QTRY_VERIFY(!model.isConnecting());
        QCOMPARE(connecting.count(), 2);
        QVERIFY(!remote.error().isEmpty());
        remote.resetConnection();
    }

    void generatingAndSavingReportThroughTheClient_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("connected");
        QTest::newRow("generate") << "/pair/start" << false;
        QTest::newRow("save") << "/settings" << true;
    }

    // Neither touches `connecting`; a failure reaches the client's error.
    void generatingAndSavingReportThroughTheClient()
    {
        QFETCH(QString, path);
        QFETCH(bool, connected);
        FakeBridge bridge;
        bridge.route("POST", path, FakeBridge::Reply::error(500, "The bridge could not do that."));
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(bridge.endpoint());
        ConnectionModel model(&remote);
        if (connected)
            setState(remote, BridgeConnectionDriver::State::connected());

        if (path == QLatin1String("/pair/start"))
            model.generatePairingCode();
        else
            model.saveBridgeSettings();
        QVERIFY(!model.isConnecting());
        QTRY_COMPARE(remote.error(), QStringLiteral("The bridge could not do that."));
        QCOMPARE(bridge.count(path), 1);
    }
};

QUILLMAR_TEST(ConnectionModelTest)
#include "ConnectionModelTest.moc"
