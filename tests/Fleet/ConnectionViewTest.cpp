#include "Fleet/ConnectionView.h"

#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Fleet/ConnectionModel.h"
#include "Fleet/RemotePairing.h"
#include "FleetTestSupport.h"
#include "Kit/Card.h"
#include "Kit/MessageLine.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {
void setState(Remote &remote, BridgeConnectionDriver::State state)
{
    remote.connectionStateChanged(state);
}

// Every text the screen shows: labels, buttons and section titles.
QStringList shownTexts(const QWidget &screen)
{
    QStringList texts;
    for (const auto *label : screen.findChildren<QLabel *>())
        texts.append(label->text());
    for (const auto *button : screen.findChildren<QAbstractButton *>())
        texts.append(button->text());
    return texts;
}

// Types into a field as the user would: focus, then key presses.
void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

// A screen in a window of its own, shown, so that clicks and alerts work as they do for the user.
struct ShownScreen
{
    explicit ShownScreen(Remote &remote) : view(&remote, {})
    {
        view.resize(640, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    ConnectionView view;
};
} // namespace

// The screen with real widgets; the rules behind it are in ConnectionModelTest.
class ConnectionViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    // Against the stand-in bridge: a code that another device redeemed reads "Used", from the next
    // snapshot when this screen's client was away, and from the bridge's event while it is connected.
    void aRedeemedCodeReadsUsed()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Remote host(QStringLiteral("pairing"), false);
        host.setEndpoint(bridge.endpoint());
        host.setToken(bridge.token());
        ShownScreen screen(host);
        auto *code = screen.view.pairingCodeLine();
        auto *countdown = screen.view.pairingCountdownLine();
        const auto redeem = [&bridge](const QString &pairingCode) {
            Remote device(QUuid::createUuid().toString(QUuid::WithoutBraces), false);
            device.setEndpoint(bridge.endpoint());
            QVERIFY(runToEnd(redeemPairingCode(&device, pairingCode)).finished);
            QVERIFY(!device.token().isEmpty());
            device.resetConnection();
        };

        // Redeemed while this client is not connected: the snapshot of its first poll says so.
        QVERIFY(!runToEnd(startPairing(&host)).failure);
        const auto first = host.pairingCode();
        QCOMPARE(code->text(), first);
        redeem(first);
        QCOMPARE(code->text(), first);
        startConnecting(&host);
        QTRY_COMPARE_WITH_TIMEOUT(code->text(), QStringLiteral("Used"), 15000);
        QVERIFY(countdown->isHidden());

        // Redeemed while connected: the bridge's event says so.
        QVERIFY(host.connected());
        QVERIFY(!runToEnd(startPairing(&host)).failure);
        QVERIFY(host.pairingCode() != first);
        QCOMPARE(code->text(), host.pairingCode());
        QVERIFY(!countdown->isHidden());
        redeem(host.pairingCode());
        QTRY_COMPARE_WITH_TIMEOUT(code->text(), QStringLiteral("Used"), 15000);
        QVERIFY(countdown->isHidden());
    }

    void typingKeepsOnlyTheDigitsAndEnablesPairing()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ShownScreen screen(remote);
        auto &view = screen.view;
        QVERIFY(!view.pairButton()->isEnabled());

        type(view.pairingField(), QStringLiteral("4a8 2-9"));
        QCOMPARE(view.pairingField()->text(), QStringLiteral("4829"));
        QVERIFY(!view.pairButton()->isEnabled());

        type(view.pairingField(), QStringLiteral("1x3 7"));
        QCOMPARE(view.pairingField()->text(), QStringLiteral("482913"));
        QCOMPARE(view.model()->pairingInput(), QStringLiteral("482913"));
        QVERIFY(view.pairButton()->isEnabled());
    }

    void theButtonsFollowTheClientsConnection()
    {
        Remote remote(QStringLiteral("pairing"), false);
        ShownScreen screen(remote);
        auto &view = screen.view;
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

        // Typing one character into the address of a connected machine disconnects it.
        type(view.endpointField(), QStringLiteral("x"));
        QVERIFY(remote.endpoint().endsWith(QLatin1Char('x')));
        QVERIFY(!remote.connected());
        QCOMPARE(view.connectButton()->text(), QStringLiteral("Connect"));
        QVERIFY(view.disconnectButton()->isHidden());

        setState(remote, BridgeConnectionDriver::State::connected());
        QTest::mouseClick(view.disconnectButton(), Qt::LeftButton);
        QVERIFY(!remote.connected());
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

    // Only a token the machine was paired with is "retained"; the relay's stand-in is none, and a
    // machine that gets one later says so from then on.
    void theRelayCaptionSpeaksOfATokenOnlyWhenThereIsOne_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("retained");
        QTest::newRow("never paired") << "" << false;
        QTest::newRow("the relay's stand-in") << "relay" << false;
        QTest::newRow("paired directly before") << "secret" << true;
    }
    void theRelayCaptionSpeaksOfATokenOnlyWhenThereIsOne()
    {
        QFETCH(QString, token);
        QFETCH(bool, retained);
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(QStringLiteral("icloud://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
        remote.setToken(token);
        ShownScreen screen(remote);
        const auto caption = screen.view.relayCaption()->text();
        QVERIFY2(caption.startsWith(QStringLiteral("Use \u2018Switch to direct Tailscale connection\u2019")),
                 qPrintable(caption));
        QCOMPARE(caption.contains(QStringLiteral("Your saved pairing token is retained.")), retained);
        QCOMPARE(caption.contains(QStringLiteral("pair this device with a 6-digit code")), !retained);

        remote.setToken(retained ? QString() : QStringLiteral("secret"));
        QCOMPARE(screen.view.relayCaption()->text().contains(QStringLiteral("retained")), !retained);
    }

    // Installing, starting and stopping reach this computer's own bridge only; another computer's screen
    // neither offers them nor speaks of "this computer".
    void onlyThisComputersScreenOffersItsBridge_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("this computer") << true;
        QTest::newRow("another computer") << false;
    }
    void onlyThisComputersScreenOffersItsBridge()
    {
        QFETCH(bool, local);
        Remote remote(local ? QStringLiteral("pairing") : QStringLiteral("second"), local);
        QList<WindowID> opened;
        ConnectionView view(&remote, [&opened](WindowID identifier) { opened.append(identifier); });
        view.resize(640, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const auto texts = shownTexts(view);
        const QStringList thisComputerOnly{
            QStringLiteral("Install / update bridge"),
            QStringLiteral("Start, stop or restart this computer\u2019s bridge from the Bridges tab."),
            QStringLiteral("Pairing details grant access to this computer. Share them only with your own devices."),
            QStringLiteral("Saved application approvals on this computer"),
        };
        for (const auto &text : thisComputerOnly)
            QVERIFY2(texts.contains(text) == local, qPrintable(text));
        QCOMPARE(bool(view.installButton()), local);
        QCOMPARE(texts.contains(QStringLiteral(
                     "Pairing details grant access to that computer. Share them only with your own devices.")),
                 !local);
        // Another computer's screen speaks of "this computer" nowhere.
        if (!local) {
            for (const auto &text : texts)
                QVERIFY2(!text.contains(QStringLiteral("this computer")), qPrintable(text));
        }
        // Both still pair and share.
        QVERIFY(!view.shareButton()->isHidden() && !view.generateButton()->isHidden());

        if (local) {
            QTest::mouseClick(view.installButton(), Qt::LeftButton);
            QCOMPARE(opened, QList<WindowID>{WindowID::BridgeSetup});
        }
    }

    // The idle-close caption is a sentence with a subject, saying who asks whom.
    void theIdleCloseCaptionReadsPlainly()
    {
        Remote remote(QStringLiteral("second"), false);
        ConnectionView view(&remote, {});
        const auto texts = shownTexts(view);
        QVERIFY(!texts.join(QLatin1Char('\n')).contains(QStringLiteral("desktop writer")));
        QVERIFY(std::any_of(texts.cbegin(), texts.cend(), [](const QString &text) {
            return text.startsWith(QStringLiteral("When the idle ChatGPT/Codex desktop app stands in the way of your "
                                                  "command, the bridge asks you here before quitting it."));
        }));
    }

    void theCardShowsTheCountdownOfItsClockWhileOnScreen()
    {
        ManualClock clock;
        Remote remote(QStringLiteral("pairing"), false);
        ConnectionView view(new ConnectionModel(&remote, clock), {});
        QVERIFY(view.pairingCard()->isHidden());

        remote.setPairingCode(QStringLiteral("482913"));
        remote.setPairingExpires(clock.now().addMSecs(3500));
        QVERIFY(!view.pairingCard()->isHidden());
        QCOMPARE(view.pairingCodeLine()->text(), QStringLiteral("482913"));
        QCOMPARE(view.pairingCountdownLine()->text(), QStringLiteral("One use \u00b7 expires in 3 seconds"));
        // Not on screen yet: nothing ticks.
        QVERIFY(!view.model()->countsDown());

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.model()->countsDown());
        clock.advance(1s);
        QCOMPARE(view.pairingCountdownLine()->text(), QStringLiteral("One use \u00b7 expires in 2 seconds"));

        // Hidden (another tab, a closed window), the card stops waking the application ...
        view.hide();
        QVERIFY(!view.model()->countsDown());
        clock.advance(1s);
        QCOMPARE(view.pairingCountdownLine()->text(), QStringLiteral("One use \u00b7 expires in 2 seconds"));
        // ... and shown again it says what holds now.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.pairingCountdownLine()->text(), QStringLiteral("One use \u00b7 expires in 1 seconds"));

        clock.advance(2s);
        QCOMPARE(view.pairingCodeLine()->text(), QStringLiteral("Expired"));
        QVERIFY(view.pairingCountdownLine()->isHidden());
        QVERIFY(!view.pairingCard()->isHidden());
        QVERIFY(!view.model()->countsDown());
    }

    void shareCopiesTheDetailsAndSaysSo()
    {
        Remote remote(QStringLiteral("pairing"), false);
        remote.setEndpoint(QStringLiteral("https://studio.ts.net"));
        remote.setToken(QStringLiteral("secret"));
        ShownScreen screen(remote);
        QVERIFY(screen.view.shareMessage()->isHidden());
        QTest::mouseClick(screen.view.shareButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Computer: https://studio.ts.net\nPairing token: secret"));
        QVERIFY(!screen.view.shareMessage()->isHidden());
    }

    void aFailedPairingKeepsTheCodeAndShowsTheAlert()
    {
        FakeBridge bridge;
        bridge.route("POST", QStringLiteral("/pair/redeem"),
                     FakeBridge::Reply::error(401, "That pairing code is not valid."));
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ShownScreen screen(remote);
        auto &view = screen.view;

        type(view.pairingField(), QStringLiteral("482913"));
        QTest::mouseClick(view.pairButton(), Qt::LeftButton);
        QVERIFY(view.model()->isConnecting());
        QVERIFY(!view.pairButton()->isEnabled());

        QTRY_VERIFY(!view.model()->isConnecting());
        QCOMPARE(remote.error(), QStringLiteral("That pairing code is not valid."));
        QCOMPARE(view.pairingField()->text(), QStringLiteral("482913"));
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
        FleetTest::servePairing(bridge);
        Remote remote(QStringLiteral("second"), false);
        remote.setEndpoint(bridge.endpoint());
        ShownScreen screen(remote);
        auto &view = screen.view;

        type(view.pairingField(), QStringLiteral("482913"));
        QTest::mouseClick(view.pairButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.model()->isConnecting());
        QCOMPARE(view.pairingField()->text(), QString());
        QVERIFY(!view.pairButton()->isEnabled());
        QVERIFY(remote.connected());
        QCOMPARE(view.connectButton()->text(), QStringLiteral("Connected"));
        remote.resetConnection();
    }
};

QUILLMAR_TEST(ConnectionViewTest)
#include "ConnectionViewTest.moc"
