#include "FakeNotificationServer.h"
#include "Platform/NotificationCenter.h"
#include "PrivateSessionBus.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {
NotificationContent approvalContent(const QString &category)
{
    NotificationContent content;
    content.title = QStringLiteral("Run a command");
    content.body = QStringLiteral("Codex is waiting on <b>Studio</b> & co.");
    content.categoryIdentifier = category;
    content.userInfo = {{QStringLiteral("quillmarApproval"), true}, {QStringLiteral("host"), QStringLiteral("p")}};
    return content;
}

NotificationAction plain(const QString &identifier, const QString &title)
{
    NotificationAction action;
    action.identifier = identifier;
    action.title = title;
    return action;
}

NotificationCategory questionCategory()
{
    auto reply = plain(QStringLiteral("reply"), QStringLiteral("Reply"));
    reply.textInput = true;
    reply.buttonTitle = QStringLiteral("Send");
    reply.placeholder = QStringLiteral("Your answer");
    return {QStringLiteral("Q"), {plain(QStringLiteral("review"), QStringLiteral("Review in Quillmar")), reply,
                                  plain(QStringLiteral("option:0"), QStringLiteral("Red"))}};
}
} // namespace

// The freedesktop layer against a stand-in server on a private bus, and a second bus for logind.
class NotificationCenterBusTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> session;
    std::unique_ptr<PrivateSessionBus> system;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DBusNotificationCenter> center;
    int connections = 0;

    QDBusConnection connect(PrivateSessionBus &bus)
    {
        return bus.connect(QStringLiteral("notification-test-%1").arg(++connections));
    }

    // A centre that has read the server's owner and capabilities.
    void startCenter(const QStringList &capabilities)
    {
        server = std::make_unique<FakeNotificationServer>(capabilities);
        QVERIFY(server->serve(connect(*session)));
        center = std::make_unique<DBusNotificationCenter>(connect(*session), connect(*system));
        const auto reading = wait(center->reading());
        QCOMPARE(reading, (NotificationAccessReading{2, true}));
        // The owner is read on its own; a signal the server sends now must count.
        QTRY_VERIFY(ownerKnown());
    }

    bool ownerKnown()
    {
        if (center->serverID(QStringLiteral("probe")))
            return true;
        NotificationContent content;
        wait(center->add(QStringLiteral("probe"), content));
        QSignalSpy responses(center.get(), &NotificationCenter::responded);
        server->emitSignal(QStringLiteral("ActionInvoked"), {center->serverID(QStringLiteral("probe")),
                                                             QStringLiteral("default")});
        const bool heard = responses.wait(2000);
        const auto probe = center->serverID(QStringLiteral("probe"));
        center->remove({QStringLiteral("probe")});
        if (!QTest::qWaitFor([this, probe] { return server->closed.contains(probe); }, TestWait::hang))
            return false;
        server->notices.clear();
        server->closed.clear();
        return heard;
    }

    NotificationResponse waitForResponse(QSignalSpy &spy)
    {
        if (spy.isEmpty() && !spy.wait(TestWait::hang))
            return {};
        return spy.takeFirst().first().value<NotificationResponse>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        session = std::make_unique<PrivateSessionBus>();
        system = std::make_unique<PrivateSessionBus>();
        if (!session->start(PrivateSessionBus::Services::None) || !system->start(PrivateSessionBus::Services::None))
            QSKIP("dbus-daemon is not installed.");
        qRegisterMetaType<NotificationResponse>();
    }

    void cleanup()
    {
        center.reset();
        server.reset();
    }

    void cleanupTestCase()
    {
        center.reset();
        server.reset();
        session.reset();
        system.reset();
    }

    void noServerMeansUnknownAccess()
    {
        DBusNotificationCenter lone(connect(*session), connect(*system));
        QCOMPARE(wait(lone.reading()), (NotificationAccessReading{4, false}));
        NotificationContent content;
        QVERIFY(!failureOf(lone.add(QStringLiteral("x"), content)).isEmpty());
    }

    void notifyCarriesTheCategorysActions()
    {
        startCenter({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
        center->setCategories({questionCategory()});
        wait(center->add(QStringLiteral("approval:p:1"), approvalContent(QStringLiteral("Q"))));
        QCOMPARE(server->notices.size(), 1);
        // A copy: later notices grow the list and move its entries.
        const auto notice = server->notices.first();
        QCOMPARE(notice.application, QStringLiteral("Quillmar"));
        QCOMPARE(notice.summary, QStringLiteral("Run a command"));
        // The server reads markup: the bridge's text is shown as written.
        QCOMPARE(notice.body, QStringLiteral("Codex is waiting on &lt;b&gt;Studio&lt;/b&gt; &amp; co."));
        // No inline reply offered: no reply button.
        QCOMPARE(notice.actions, (QStringList{"default", "Open", "review", "Review in Quillmar", "option:0", "Red"}));
        QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillmar"));
        QCOMPARE(notice.timeout, 0);
        QVERIFY(notice.hints.value(QStringLiteral("resident")).toBool());

        // The same identifier replaces the notice.
        wait(center->add(QStringLiteral("approval:p:1"), approvalContent(QStringLiteral("Q"))));
        QCOMPARE(server->notices.last().replaces, notice.id);

        // One-off notices expire as the server chooses.
        NotificationContent oneOff;
        oneOff.body = QStringLiteral("a < b");
        wait(center->add(QStringLiteral("automatic-close:1"), oneOff));
        QCOMPARE(server->notices.last().timeout, -1);
        QCOMPARE(server->notices.last().actions, (QStringList{"default", "Open"}));

        center->remove({QStringLiteral("approval:p:1"), QStringLiteral("never-posted")});
        QTRY_COMPARE(server->closed, QList<uint>{notice.id});
    }

    void capabilitiesDecideButtonsAndReply()
    {
        startCenter({QStringLiteral("body"), QStringLiteral("inline-reply")});
        center->setCategories({questionCategory()});
        wait(center->add(QStringLiteral("a"), approvalContent(QStringLiteral("Q"))));
        // Without "actions" no buttons at all; without "body-markup" the text goes as it is.
        QVERIFY(server->notices.last().actions.isEmpty());
        QCOMPARE(server->notices.last().body, approvalContent(QString()).body);

        cleanup();
        startCenter({QStringLiteral("actions"), QStringLiteral("inline-reply")});
        center->setCategories({questionCategory()});
        wait(center->add(QStringLiteral("a"), approvalContent(QStringLiteral("Q"))));
        QCOMPARE(server->notices.last().actions, (QStringList{"default", "Open", "review", "Review in Quillmar",
                                                              "inline-reply", "Reply", "option:0", "Red"}));
        QCOMPARE(server->notices.last().hints.value(QStringLiteral("x-kde-reply-placeholder-text")).toString(),
                 QStringLiteral("Your answer"));
    }

    void signalsBecomeResponses()
    {
        startCenter({QStringLiteral("actions"), QStringLiteral("inline-reply")});
        center->setCategories({questionCategory()});
        wait(center->add(QStringLiteral("approval:p:1"), approvalContent(QStringLiteral("Q"))));
        const auto id = center->serverID(QStringLiteral("approval:p:1"));
        QSignalSpy responses(center.get(), &NotificationCenter::responded);

        server->emitSignal(QStringLiteral("ActivationToken"), {id, QStringLiteral("xdg-token")});
        server->emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        auto response = waitForResponse(responses);
        QCOMPARE(response.identifier, QStringLiteral("approval:p:1"));
        QCOMPARE(response.action, NotificationCenter::defaultAction);
        QCOMPARE(response.activationToken, QStringLiteral("xdg-token"));
        QCOMPARE(response.userInfo.value(u"host"), QJsonValue(QStringLiteral("p")));

        server->emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("option:0")});
        QCOMPARE(waitForResponse(responses).action, QStringLiteral("option:0"));

        server->emitSignal(QStringLiteral("NotificationReplied"), {id, QStringLiteral("  blue ")});
        response = waitForResponse(responses);
        QCOMPARE(response.action, QStringLiteral("reply"));
        QCOMPARE(response.userText, std::optional<QString>(QStringLiteral("  blue ")));

        // Expired (1) is no answer; dismissed (2) is.
        server->emitSignal(QStringLiteral("NotificationClosed"), {id, uint(2)});
        QCOMPARE(waitForResponse(responses).action, NotificationCenter::dismissAction);
        QCOMPARE(center->serverID(QStringLiteral("approval:p:1")), 0u);
    }

    // Another client on the bus sends the server's signal: it is not an answer.
    void aForgedActionIsIgnored()
    {
        startCenter({QStringLiteral("actions")});
        center->setCategories({{QStringLiteral("C"), {plain(QStringLiteral("approve"), QStringLiteral("Approve once"))}}});
        wait(center->add(QStringLiteral("approval:p:1"), approvalContent(QStringLiteral("C"))));
        const auto id = center->serverID(QStringLiteral("approval:p:1"));
        QSignalSpy responses(center.get(), &NotificationCenter::responded);
        auto forger = connect(*session);
        server->emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("approve")}, forger);
        // Once the bus answered the forger, it has passed the forged signal on: the server's comes after it.
        forger.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        server->emitSignal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("review")});
        QCOMPARE(waitForResponse(responses).action, QStringLiteral("review"));
        QVERIFY(responses.isEmpty());
    }

    void theLockState()
    {
        startCenter({QStringLiteral("actions")});
        // Neither answers: unlocked.
        QVERIFY(!wait(center->screenLocked()));

        FakeScreenSaver saver;
        QVERIFY(saver.serve(connect(*session)));
        saver.active = true;
        QVERIFY(wait(center->screenLocked()));

        // logind's hint comes first where logind answers.
        FakeLoginSession login;
        QVERIFY(login.serve(connect(*system)));
        QVERIFY(!wait(center->screenLocked()));
        login.locked = true;
        QVERIFY(wait(center->screenLocked()));
    }

    void settingsCommands_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("command");
        QTest::newRow("GNOME") << "ubuntu:GNOME" << QStringList{"gnome-control-center", "notifications"};
        QTest::newRow("KDE") << "KDE" << QStringList{"systemsettings", "kcm_notifications"};
        QTest::newRow("Xfce") << "XFCE" << QStringList{"xfce4-notifyd-config"};
        QTest::newRow("unknown") << "sway" << QStringList();
    }

    void settingsCommands()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, command);
        QCOMPARE(DBusNotificationCenter::settingsCommand(desktop), command);
    }
};

QUILLMAR_TEST(NotificationCenterBusTest)
#include "NotificationCenterBusTest.moc"
