#include "Kit/Card.h"
#include "Usage/UsageState.h"
#include "Usage/UsageView.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Core/Async.h"
#include "Core/QuillmarError.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolButton>

namespace {
// The bridge's own words for an agent that refuses account reads without an account.
const QString signedOutSentence =
    QStringLiteral("Codex is not signed in on this computer. Run “codex login” in a terminal, then try again.");

// A "codex" that is the simulated agent with nobody signed in, as a real one is before `codex login`.
QString signedOutCodex(const QString &folder)
{
    const auto path = folder + QStringLiteral("/codex");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write(QStringLiteral("#!/bin/sh\n[ \"$1\" = app-server ] || exit 3\n"
                                "QUILLMAR_SIM_SIGNED_OUT=1 exec \"%1\" \"%2\" --state-dir \"%3\"\n")
                     .arg(QStringLiteral(QUILLMAR_PYTHON), QStringLiteral(QUILLMAR_BRIDGE_DIR "/simulated_agent.py"),
                          folder + QStringLiteral("/codex-state"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void startConnecting(Remote &remote)
{
    detach([](QPointer<BridgeConnectionDriver> driver) -> QCoro::Task<void> {
        try {
            co_await requireAlive(driver)->start();
        } catch (const QuillmarError &) {
            // shown as the connection message; the driver keeps trying
        }
    }(remote.connectionDriver()));
}
} // namespace

// The Usage screen of a client connected to the real stand-in bridge.
class UsageEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        TestEnvironment::current()->renew();
    }

    void showsTheLimitsOfAConnectedBridge()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Remote remote(QStringLiteral("usage"));
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(bridge.token());

        UsageView view;
        view.setClient(&remote);
        auto *refresh = view.findChild<QToolButton *>(QStringLiteral("refreshButton"));
        QVERIFY(!refresh->isEnabled());

        startConnecting(remote);
        QTRY_VERIFY_WITH_TIMEOUT(remote.connected(), 15000);
        QVERIFY(refresh->isEnabled());

        // The library load after the handshake reads the limits and the token activity.
        QTRY_VERIFY_WITH_TIMEOUT(!view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty(), 15000);
        const auto cards = view.findChildren<Card *>(QStringLiteral("usageCard"));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.first()->findChild<QLabel *>(QStringLiteral("cardTitle"))->text(),
                 QStringLiteral("Simulated plan"));
        QCOMPARE(cards.first()->findChildren<QWidget *>(QStringLiteral("usageRow")).size(), 2);
        QCOMPARE(cards.first()->findChildren<QLabel *>(QStringLiteral("resetText")).size(), 2);
        // Token activity reads as rows of figures, and the windows in hours and days.
        auto *activity = view.findChild<QLabel *>(QStringLiteral("tokenActivityText"));
        QTRY_VERIFY_WITH_TIMEOUT(activity->text().contains(QStringLiteral("Total tokens: ")), 15000);
        QVERIFY(!activity->text().contains(QLatin1Char('{')));
        QStringList durations;
        for (auto *row : cards.first()->findChildren<QWidget *>(QStringLiteral("usageRow")))
            durations.append(row->findChild<QLabel *>()->text());
        QCOMPARE(durations, (QStringList{"5-hour window", "7-day window"}));

        // With no account signed in, a refresh shows the bridge's sentence and keeps the last figures;
        // the next refresh that works takes the sentence away.
        auto *error = view.findChild<QLabel *>(QStringLiteral("refreshError"));
        QVERIFY(error->isHidden());
        wait(remote.rpc(QStringLiteral("simulated/signOut"), {}));
        refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 15000);
        QCOMPARE(error->text(), signedOutSentence);
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QCOMPARE(view.findChildren<Card *>(QStringLiteral("usageCard")).size(), 1);
        wait(remote.rpc(QStringLiteral("simulated/signOut"), {{QStringLiteral("signedOut"), false}}));
        refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(error->isHidden(), 15000);

        // A refresh while the bridge is gone says why and keeps what the client holds.
        bridge.stop();
        refresh->click();
        QTRY_VERIFY_WITH_TIMEOUT(!remote.connected(), 30000);
        QVERIFY(!refresh->isEnabled());
        QCOMPARE(view.findChildren<Card *>(QStringLiteral("usageCard")).size(), 1);
    }

    // The bridge comes back with the real agent, not signed in: the simulated agent's plan is not shown
    // as if it were the account's, and the screen says how to sign in.
    void theCardOfTheSimulatedAgentGoesWhenTheRealOneAnswers()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        Remote remote(QStringLiteral("usage"));
        remote.connectionDelay = [](int) { return 0.2; };
        remote.setEndpoint(bridge.endpoint());
        remote.setToken(bridge.token());
        UsageView view;
        view.setClient(&remote);
        startConnecting(remote);
        QTRY_VERIFY_WITH_TIMEOUT(!view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty(), 60000);
        QCOMPARE(view.findChild<Card *>(QStringLiteral("usageCard"))->findChild<QLabel *>(QStringLiteral("cardTitle"))->text(),
                 QStringLiteral("Simulated plan"));

        const auto codex = signedOutCodex(TestEnvironment::current()->home());
        QVERIFY(!codex.isEmpty());
        QVERIFY2(bridge.startWithRealAgent(codex, bridge.port()), qPrintable(bridge.output()));
        auto *error = view.findChild<QLabel *>(QStringLiteral("refreshError"));
        QTRY_VERIFY2_WITH_TIMEOUT(!error->isHidden(), qPrintable(remote.connectionMessage()), 60000);
        QCOMPARE(error->text(), signedOutSentence);
        QVERIFY(remote.connected());
        QVERIFY(view.findChildren<Card *>(QStringLiteral("usageCard")).isEmpty());
        QCOMPARE(remote.usage().agent(), QStringLiteral("codex"));
    }
};

QUILLMAR_TEST(UsageEndToEndTest)
#include "UsageEndToEndTest.moc"
