#include "LocalHost/LocalBridgeControls.h"

#include "Core/Async.h"
#include "LocalHost/LocalBridgeControlsModel.h"
#include "LocalHostFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace LocalHostFixtures;

namespace {
const QString local = QStringLiteral("http://127.0.0.1:19876");
const QString tailscale = QStringLiteral("https://studio.tail1234.ts.net");
} // namespace

class LocalBridgeControlsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedLocalBridge> m_fake;
    std::unique_ptr<LocalBridgeController> m_controller;
    QStringList m_connected;

    LocalBridgeClient client(const QString &name, const QString &endpoint, const QString &token,
                             const QString &bridgeID = QString())
    {
        return LocalBridgeClient{bridgeID, endpoint, token, [this, name]() -> QCoro::Task<void> {
                                     m_connected.append(name);
                                     co_return;
                                 }};
    }

    // Runs an action through the model and waits for all it does, reconnection included.
    void run(LocalBridgeControlsModel &model, const QString &action, bool force = false)
    {
        QVERIFY(!finish(model.runAction(action, force)).failure);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_fake = std::make_unique<ScriptedLocalBridge>();
        m_controller = m_fake->controller();
        m_connected.clear();
    }

    void cleanup()
    {
        m_controller.reset();
        m_fake.reset();
    }

    void aClientBelongsByIdentityOrLoopbackAddress_data()
    {
        QTest::addColumn<QString>("controllerID");
        QTest::addColumn<QString>("clientID");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("belongs");
        QTest::newRow("loopback address") << QString() << QString() << local << true;
        QTest::newRow("localhost") << QString() << QString() << QStringLiteral("http://localhost:4567") << true;
        QTest::newRow("same bridge on a Tailscale address")
            << QStringLiteral("bridge-1") << QStringLiteral("bridge-1") << tailscale << true;
        QTest::newRow("another bridge on a Tailscale address")
            << QStringLiteral("bridge-1") << QStringLiteral("bridge-2") << tailscale << false;
        QTest::newRow("no identity known matches no empty one") << QString() << QString() << tailscale << false;
        QTest::newRow("another loopback address")
            << QString() << QString() << QStringLiteral("http://127.0.0.2:19876") << false;
        QTest::newRow("not an address") << QString() << QString() << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("a relay endpoint") << QString() << QString() << QStringLiteral("icloud://host-1") << false;
    }

    void aClientBelongsByIdentityOrLoopbackAddress()
    {
        QFETCH(QString, controllerID);
        QFETCH(QString, clientID);
        QFETCH(QString, endpoint);
        QFETCH(bool, belongs);
        QCOMPARE(belongsToLocalBridge(controllerID, LocalBridgeClient{clientID, endpoint, QStringLiteral("t"), {}}),
                 belongs);
    }

    void aSuccessfulRestartReconnectsTheLocalClients()
    {
        m_fake->up = true;
        LocalBridgeControlsModel model(*m_controller);
        model.setFleetClients([this] {
            return QList<LocalBridgeClient>{
                client(QStringLiteral("loopback"), local, QStringLiteral("t1")),
                client(QStringLiteral("unpaired localhost"), QStringLiteral("http://localhost:19876"), QString()),
                client(QStringLiteral("same bridge far away"), tailscale, QStringLiteral("t2"),
                       QStringLiteral("bridge-1")),
                client(QStringLiteral("another computer"), tailscale, QStringLiteral("t3"), QStringLiteral("bridge-9")),
            };
        });
        run(model, QStringLiteral("restart"));
        QCOMPARE(m_fake->launches, 1);
        QCOMPARE(m_connected, (QStringList{QStringLiteral("loopback"), QStringLiteral("same bridge far away")}));
    }

    void withoutABridgeIdentityOnlyLoopbackClientsCount()
    {
        m_fake->health.remove(QStringLiteral("bridgeID"));
        LocalBridgeControlsModel model(*m_controller);
        model.setFleetClients([this] {
            return QList<LocalBridgeClient>{client(QStringLiteral("far"), tailscale, QStringLiteral("t"), QString()),
                                            client(QStringLiteral("near"), local, QStringLiteral("t"))};
        });
        run(model, QStringLiteral("start"));
        QVERIFY(m_controller->bridgeID().isEmpty());
        QCOMPARE(m_connected, QStringList{QStringLiteral("near")});
    }

    void aStopTouchesNoClient()
    {
        m_fake->up = true;
        LocalBridgeControlsModel model(*m_controller);
        model.setFleetClients([this] { return QList<LocalBridgeClient>{client(QStringLiteral("near"), local, "t")}; });
        run(model, QStringLiteral("stop"));
        QVERIFY(!m_controller->running());
        QVERIFY(m_connected.isEmpty());
    }

    void clientsReconnectOneAfterAnotherAndFailuresAreLeftToThem()
    {
        AsyncEvent firstMayFinish;
        const auto order = std::make_shared<QStringList>();
        LocalBridgeClient first{QString(), local, QStringLiteral("t"), [order, firstMayFinish]() -> QCoro::Task<void> {
                                    order->append(QLatin1String("first begins"));
                                    co_await firstMayFinish;
                                    order->append(QLatin1String("first fails"));
                                    throw QuillmarError(QLatin1String("Quillmar"), 1, QLatin1String("Refused."));
                                }};
        LocalBridgeClient second{QString(), local, QStringLiteral("t"), [order]() -> QCoro::Task<void> {
                                     order->append(QLatin1String("second begins"));
                                     co_return;
                                 }};
        const auto reconnect = startTask(reconnectLocalClients(QString(), {first, second}));
        QCOMPARE(*order, QStringList{QStringLiteral("first begins")});
        firstMayFinish.fire();
        QTRY_VERIFY(reconnect->finished);
        QVERIFY(!reconnect->failure);
        QCOMPARE(*order, (QStringList{QStringLiteral("first begins"), QStringLiteral("first fails"),
                                      QStringLiteral("second begins")}));
    }

    void aBusyRefusalAsksForConfirmation_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::newRow("stop") << QStringLiteral("stop") << QStringLiteral("Stop the busy bridge?")
                              << QStringLiteral("Stop now");
        QTest::newRow("restart") << QStringLiteral("restart") << QStringLiteral("Restart the busy bridge?")
                                 << QStringLiteral("Restart now");
    }

    void aBusyRefusalAsksForConfirmation()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(QString, button);
        m_fake->up = true;
        m_fake->makeBusy();
        LocalBridgeControlsModel model(*m_controller);
        run(model, action);
        QVERIFY(model.confirmation());
        QCOMPARE(model.action(), action);
        QCOMPARE(model.confirmationTitle(), title);
        QCOMPARE(model.confirmationButton(), button);
        QCOMPARE(m_controller->error(), LocalBridgeBusy().localizedDescription());
        QCOMPARE(m_fake->server.count(QStringLiteral("/shutdown")), 0);

        // Cancel closes it and does nothing else.
        const auto requests = m_fake->server.requests().size();
        model.cancelConfirmation();
        QVERIFY(!model.confirmation());
        QCOMPARE(m_fake->server.requests().size(), requests);

        // Confirmed, the same action runs forced: no busy check, "force" true.
        run(model, action);
        model.confirm();
        QVERIFY(!model.confirmation());
        QTRY_VERIFY(!m_controller->working() && m_fake->server.count(QStringLiteral("/shutdown")) == 1);
        QCOMPARE(m_fake->server.requests(QStringLiteral("/shutdown")).first().json(),
                 (QJsonObject{{QStringLiteral("force"), true}}));
        QCOMPARE(m_fake->server.count(QStringLiteral("/events")), 2);
        QCOMPARE(m_fake->launches, action == QStringLiteral("restart") ? 1 : 0);
    }

    void anotherFailureOpensNoConfirmation()
    {
        ControllerSetup setup;
        setup.port = m_fake->server.port();
        auto controller = makeController(std::move(setup)); // launches nothing: the start never answers
        LocalBridgeControlsModel model(*controller);
        run(model, QStringLiteral("start"));
        QVERIFY(!model.confirmation());
        QCOMPARE(controller->error(),
                 QStringLiteral("The bridge did not start. Choose Install / update bridge to repair it."));
    }

    void theButtonsFollowTheBridgesState()
    {
        LocalBridgeControls controls(*m_controller);
        auto *start = controls.findChild<QPushButton *>(QStringLiteral("startButton"));
        auto *stop = controls.findChild<QPushButton *>(QStringLiteral("stopButton"));
        auto *restart = controls.findChild<QPushButton *>(QStringLiteral("restartButton"));
        auto *progress = controls.findChild<QProgressBar *>(QStringLiteral("progress"));
        auto *status = controls.findChild<QLabel *>(QStringLiteral("status"));
        auto *error = controls.findChild<QLabel *>(QStringLiteral("error"));
        QVERIFY(start && stop && restart && progress && status && error);
        const auto enabled = [&] { return QList<bool>{start->isEnabled(), stop->isEnabled(), restart->isEnabled()}; };

        // Stopped.
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QCOMPARE(status->text(), QStringLiteral("Stopped"));
        QCOMPARE(enabled(), (QList<bool>{true, false, false}));
        QVERIFY(progress->isHidden());
        QVERIFY(error->isHidden());

        // Running.
        m_fake->up = true;
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QCOMPARE(status->text(), QStringLiteral("Running on this computer · build 62"));
        QCOMPARE(enabled(), (QList<bool>{false, true, true}));

        // Working.
        auto held = FakeBridge::Reply::json(m_fake->health);
        held.hold = true;
        m_fake->server.routeOnce("GET", QStringLiteral("/health"), held);
        controls.model()->run(QStringLiteral("restart"), false);
        QTRY_COMPARE(m_fake->server.heldCount(), 1);
        QCOMPARE(enabled(), (QList<bool>{false, false, false}));
        QVERIFY(!progress->isHidden());
        m_fake->server.release();
        QTRY_VERIFY(!m_controller->working());
        QCOMPARE(enabled(), (QList<bool>{false, true, true}));
        QVERIFY(progress->isHidden());

        // A failure shows under the buttons.
        QVERIFY(finish(m_controller->perform(QStringLiteral("Start"), false, true)).failure);
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("Unknown bridge action"));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // The card names the agent that answers, in the bridge's words where it gives them: why the
    // simulated one answers, that one is still starting, why the real one is offline or how to sign it in.
    void theCardNamesTheAgentThatAnswers_data()
    {
        QTest::addColumn<QByteArray>("agent"); // the agent's keys of "/health"
        QTest::addColumn<QString>("note");     // empty: no note shows
        const QString signedOut =
            QStringLiteral("Codex is not signed in on this computer. Run “codex login” in a terminal, then try again.");
        QTest::newRow("the simulated agent, and why")
            << QByteArray(R"({"online":true,"agent":"simulated","agentState":"online","agentReason":)"
                          R"("The simulated agent answers: No codex program was found in PATH."})")
            << QStringLiteral("The simulated agent answers: No codex program was found in PATH.");
        QTest::newRow("the real agent") << QByteArray(R"({"online":true,"agent":"codex","agentState":"online"})")
                                        << QStringLiteral("The Codex agent answers.");
        QTest::newRow("the real agent, signed in")
            << QByteArray(R"({"online":true,"agent":"codex","agentSignedIn":true})")
            << QStringLiteral("The Codex agent answers.");
        QTest::newRow("the real agent, not signed in")
            << QByteArray(R"({"online":true,"agent":"codex","agentSignedIn":false,"agentReason":")" +
                          signedOut.toUtf8() + R"("})")
            << signedOut;
        QTest::newRow("not signed in, in a bridge's own words")
            << QByteArray(R"({"online":true,"agent":"codex","agentSignedIn":false,"agentReason":"Sign in."})")
            << QStringLiteral("Sign in.");
        QTest::newRow("still starting")
            << QByteArray(R"({"online":false,"agent":"simulated","agentState":"starting","agentReason":"x"})")
            << QStringLiteral("The simulated agent is starting.");
        QTest::newRow("the real agent cannot start")
            << QByteArray(R"({"online":false,"agent":"codex","agentState":"offline","agentReason":)"
                          R"("The Codex agent did not start: node is missing."})")
            << QStringLiteral("The Codex agent is offline. The Codex agent did not start: node is missing.");
        QTest::newRow("a bridge too old to say") << QByteArray(R"({"online":true})") << QString();
    }

    void theCardNamesTheAgentThatAnswers()
    {
        QFETCH(QByteArray, agent);
        QFETCH(QString, note);
        LocalBridgeControls controls(*m_controller);
        controls.show();
        auto *label = controls.findChild<QLabel *>(QStringLiteral("agentNote"));
        QVERIFY(label);
        for (const auto *key : {"online", "agent", "agentState", "agentReason", "agentSignedIn"})
            m_fake->health.remove(QLatin1String(key));
        const auto fields = QJsonDocument::fromJson(agent).object();
        for (auto field = fields.begin(); field != fields.end(); ++field)
            m_fake->health.insert(field.key(), field.value());
        m_fake->up = true;
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        QCOMPARE(label->isVisible(), !note.isEmpty());
        QCOMPARE(label->text(), note);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void stoppingDisablesEveryButton()
    {
        m_fake->up = true;
        // The bridge takes the shutdown but keeps answering: the wait gives up with `stopping` set.
        m_fake->server.route("POST", QStringLiteral("/shutdown"), FakeBridge::Reply::json({}));
        LocalBridgeControls controls(*m_controller);
        QVERIFY(!finish(m_controller->perform(QStringLiteral("stop"), true, true)).failureText().isEmpty());
        QVERIFY(m_controller->stopping());
        for (const auto *name : {"startButton", "stopButton", "restartButton"})
            QVERIFY(!controls.findChild<QPushButton *>(QLatin1String(name))->isEnabled());
        QVERIFY(!controls.findChild<QProgressBar *>(QStringLiteral("progress"))->isHidden());
    }

    void theBusyConfirmationRunsTheForcedAction()
    {
        m_fake->up = true;
        m_fake->makeBusy();
        LocalBridgeControls controls(*m_controller);
        QVERIFY(!finish(m_controller->refreshStatus()).failure);
        controls.findChild<QPushButton *>(QStringLiteral("stopButton"))->click();
        QTRY_VERIFY(controls.confirmationBox());
        auto *box = controls.confirmationBox();
        QCOMPARE(box->windowTitle(), QStringLiteral("Stop the busy bridge?"));
        QCOMPARE(box->informativeText(), LocalBridgeControlsModel::confirmationMessage());
        auto *confirm = box->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Stop now"));
        QCOMPARE(controls.findChild<QLabel *>(QStringLiteral("error"))->text(),
                 LocalBridgeBusy().localizedDescription());

        confirm->click();
        QTRY_VERIFY(!m_controller->running() && !m_controller->working());
        QCOMPARE(m_fake->server.requests(QStringLiteral("/shutdown")).first().json(),
                 (QJsonObject{{QStringLiteral("force"), true}}));
        QTRY_VERIFY(!controls.confirmationBox());
        QVERIFY(!controls.model()->confirmation());
    }

    void cancellingTheConfirmationDoesNothingElse()
    {
        m_fake->up = true;
        m_fake->makeBusy();
        LocalBridgeControls controls(*m_controller);
        controls.model()->run(QStringLiteral("restart"), false);
        QTRY_VERIFY(controls.confirmationBox());
        const auto requests = m_fake->server.requests().size();
        controls.confirmationBox()->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QTRY_VERIFY(!controls.confirmationBox());
        QVERIFY(!controls.model()->confirmation());
        QCOMPARE(m_fake->server.requests().size(), requests);
        QVERIFY(m_controller->running());
    }

    void installOpensTheSetUpWindowAndShowingRefreshes()
    {
        LocalBridgeControls controls(*m_controller);
        QStringList opened;
        controls.setOpenWindow([&opened](WindowID identifier) { opened.append(windowIdentifier(identifier)); });
        controls.findChild<QPushButton *>(QStringLiteral("installButton"))->click();
        QCOMPARE(opened, QStringList{QStringLiteral("bridge-setup")});
        QCOMPARE(m_fake->server.requests().size(), 0);

        controls.show();
        QTRY_COMPARE(m_fake->server.count(QStringLiteral("/health")) > 0, true);
        QTRY_COMPARE(controls.findChild<QLabel *>(QStringLiteral("status"))->text(), QStringLiteral("Stopped"));
    }

    void theCloudHostSettingsHaveTheirPlace()
    {
        LocalBridgeControls controls(*m_controller);
        auto *slot = controls.findChild<QWidget *>(QStringLiteral("cloudHostSettingsSlot"));
        QVERIFY(slot);
        auto *settings = new QLabel(QStringLiteral("Relay host"));
        controls.setCloudHostSettings(settings);
        QCOMPARE(settings->parentWidget(), slot);
    }

    void aRunOutlivesItsControls()
    {
        m_fake->up = true;
        m_fake->makeBusy();
        auto controls = std::make_unique<LocalBridgeControls>(*m_controller);
        auto held = FakeBridge::Reply::json(m_fake->health);
        held.hold = true;
        m_fake->server.routeOnce("GET", QStringLiteral("/health"), held);
        controls->model()->run(QStringLiteral("stop"), false);
        QTRY_COMPARE(m_fake->server.heldCount(), 1);
        controls.reset();
        m_fake->server.release();
        QTRY_VERIFY(!m_controller->working());
        QCOMPARE(m_controller->error(), LocalBridgeBusy().localizedDescription());
    }
};

QUILLMAR_TEST(LocalBridgeControlsTest)
#include "LocalBridgeControlsTest.moc"
