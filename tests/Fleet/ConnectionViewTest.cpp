#include "Fleet/ConnectionView.h"

#include "App/Card.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {
using Lines = ConnectionView::PairingCardLines;

void setState(Remote &remote, BridgeConnectionDriver::State state)
{
    remote.connectionStateChanged(state);
}
} // namespace

class ConnectionViewTest : public QObject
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
        QCOMPARE(ConnectionView::filterPairingDigits(typed), kept);

        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(&remote, {});
        view.typePairingCode(typed);
        QCOMPARE(view.pairingInput(), kept);
        QCOMPARE(view.pairingField()->text(), kept);
        QCOMPARE(view.pairButton()->isEnabled(), kept.size() == 6);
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
        QCOMPARE(ConnectionView::connectTitle(connecting, working, connected), title);
        QCOMPARE(ConnectionView::canConnect(connecting, working, connected), enabled);
    }

    void theScreenFollowsTheClientsConnection()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(&remote, {});
        QVERIFY(!view.saveButton()->isEnabled());
        QVERIFY(view.disconnectButton()->isHidden());

        setState(remote, BridgeConnectionDriver::State::connecting());
        QCOMPARE(view.connectButton()->text(), QStringLiteral("Connecting\u2026"));
        QVERIFY(!view.connectButton()->isEnabled());

        setState(remote, BridgeConnectionDriver::State::connected());
        QCOMPARE(view.connectButton()->text(), QStringLiteral("Connected"));
        QVERIFY(!view.connectButton()->isEnabled());
        QVERIFY(!view.disconnectButton()->isHidden());
        QVERIFY(view.saveButton()->isEnabled());

        // Editing the address of a connected machine disconnects it.
        view.endpointField()->setText(QStringLiteral("https://studio.ts.net"));
        Q_EMIT view.endpointField()->textEdited(view.endpointField()->text());
        QCOMPARE(remote.endpoint(), QStringLiteral("https://studio.ts.net"));
        QVERIFY(!remote.connected());
        QCOMPARE(view.connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(view.disconnectButton()->isHidden());
    }

    void aRelayAddressHidesTheDirectControls()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(&remote, {});
        QVERIFY(!view.directControls()->isHidden());
        QVERIFY(view.relayCaption()->isHidden());
        remote.setEndpoint(QStringLiteral("icloud://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
        QVERIFY(view.directControls()->isHidden());
        QVERIFY(!view.relayCaption()->isHidden());
    }

    void theCardCountsDownToExpired_data()
    {
        QTest::addColumn<qint64>("millisecondsLeft");
        QTest::addColumn<Lines>("lines");

        QTest::newRow("a fresh code") << qint64(180000) << Lines{"482913", "One use \u00b7 expires in 180 seconds"};
        QTest::newRow("truncated toward zero")
            << qint64(179600) << Lines{"482913", "One use \u00b7 expires in 179 seconds"};
        QTest::newRow("0.4 seconds before expiry")
            << qint64(400) << Lines{"482913", "One use \u00b7 expires in 0 seconds"};
        QTest::newRow("at expiry") << qint64(0) << Lines{"Expired", std::nullopt};
        QTest::newRow("after expiry") << qint64(-5000) << Lines{"Expired", std::nullopt};
    }

    void theCardCountsDownToExpired()
    {
        QFETCH(qint64, millisecondsLeft);
        QFETCH(Lines, lines);
        const auto now = QDateTime::currentDateTimeUtc();
        QCOMPARE(ConnectionView::pairingCardLines("482913", now.addMSecs(millisecondsLeft), now), lines);
    }

    void theCardAppearsWithACodeAndTicksEverySecond()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(&remote, {});
        QVERIFY(view.pairingCard()->isHidden());
        remote.setPairingCode(QStringLiteral("482913"));
        QVERIFY(view.pairingCard()->isHidden());

        remote.setPairingExpires(QDateTime::currentDateTimeUtc().addMSecs(1500));
        QVERIFY(!view.pairingCard()->isHidden());
        QCOMPARE(view.pairingCodeLine()->text(), QStringLiteral("482913"));
        QCOMPARE(view.pairingCountdownLine()->text(), QStringLiteral("One use \u00b7 expires in 1 seconds"));

        // The card stays after expiry and says so, without the countdown.
        QTRY_COMPARE_WITH_TIMEOUT(view.pairingCodeLine()->text(), QStringLiteral("Expired"), 10000);
        QVERIFY(view.pairingCountdownLine()->isHidden());
        QVERIFY(!view.pairingCard()->isHidden());

        // A new code starts again.
        remote.setPairingExpires(QDateTime::currentDateTimeUtc().addSecs(180));
        QCOMPARE(view.pairingCodeLine()->text(), QStringLiteral("482913"));
        QVERIFY(!view.pairingCountdownLine()->isHidden());
    }

    void sharedDetailsAreExactlyTheAddressAndToken()
    {
        QCOMPARE(ConnectionView::sharedPairingText("https://studio.ts.net", "secret"),
                 QStringLiteral("Mac: https://studio.ts.net\nPairing token: secret"));
        QCOMPARE(ConnectionView::sharedPairingText("https://studio.ts.net", ""),
                 QStringLiteral("Mac: https://studio.ts.net\nPairing token: "));

        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(QStringLiteral("https://studio.ts.net"));
        remote.setToken(QStringLiteral("secret"));
        ConnectionView view(&remote, {});
        view.sharePairingDetails();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Mac: https://studio.ts.net\nPairing token: secret"));
    }

    void theDiagnosticsCaptionShowsBothBuilds()
    {
        QCOMPARE(ConnectionView::diagnosticsCaption("\u2014", "\u2014"),
                 QStringLiteral("Client build \u2014 \u00b7 Bridge build \u2014"));
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(&remote, {});
        QVERIFY(!ConnectionView::clientBuild().isEmpty());
    }

    void aFailedPairingKeepsTheCodeAndShowsTheAlert()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/redeem"),
                     FakeBridge::Reply::error(401, "That pairing code is not valid."));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ConnectionView view(&remote, {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        view.typePairingCode(QStringLiteral("482913"));
        view.pairButton()->click();
        QVERIFY(view.isConnecting());
        QVERIFY(!view.pairButton()->isEnabled());

        QTRY_VERIFY(!view.isConnecting());
        QCOMPARE(remote.error(), QStringLiteral("That pairing code is not valid."));
        QCOMPARE(view.pairingInput(), QStringLiteral("482913"));
        QVERIFY(view.pairButton()->isEnabled());
        QTRY_VERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->windowTitle(), QStringLiteral("Bridge"));
        QCOMPARE(view.errorAlert()->text(), QStringLiteral("That pairing code is not valid."));
        QCOMPARE(view.errorAlert()->textFormat(), Qt::PlainText);

        view.errorAlert()->button(QMessageBox::Ok)->click();
        QCOMPARE(remote.error(), QString());
        QTRY_VERIFY(!view.errorAlert());
    }

    void aSuccessfulPairingEmptiesTheField()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/redeem"), FakeBridge::Reply::json({{"token", "fresh"}}));
        bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"online", true}}));
        FakeBridge::Reply held;
        held.hold = true;
        bridge.route("GET", QStringLiteral("/events"), held);
        bridge.route("GET", QStringLiteral("*"), FakeBridge::Reply::json({}));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ConnectionView view(&remote, {});

        view.typePairingCode(QStringLiteral("482913"));
        view.pair();
        QTRY_VERIFY(!view.isConnecting());
        QCOMPARE(view.pairingInput(), QString());
        QCOMPARE(view.pairingField()->text(), QString());
        QVERIFY(remote.connected());
        QCOMPARE(remote.token(), QStringLiteral("fresh"));
        remote.resetConnection();
    }
};

QUILLMAR_TEST(ConnectionViewTest)
#include "ConnectionViewTest.moc"
