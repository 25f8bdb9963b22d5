#include "ManualClock.h"
#include "Notifications/PushNotifications.h"
#include "PushFleet.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
using namespace std::chrono_literals;

const QString offline = QStringLiteral("The primary notification bridge is offline. Pushes wait for it to reconnect; "
                                       "there is no automatic second sender.");
const QString updatePrimary = QStringLiteral("Update the primary bridge to build 55 or newer.");

QList<PushMachine> threeMachines(const QString &primaryBuild = QStringLiteral("62"),
                                 const QString &thirdBuild = QStringLiteral("62"))
{
    return {{"pairing", "Studio", primaryBuild, "bridge-a"},
            {"lab", "Lab", "62", "bridge-b"},
            {"attic", "Attic", thirdBuild, "bridge-c"}};
}

QSet<QString> set(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

QByteArray provisioningProfile(const QByteArray &environment)
{
    // The plist inside a signature envelope, with bytes that are not UTF-8 around it.
    return QByteArray("0\x82\x0b\xff\xfe garbage ") +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Entitlements</key><dict>"
           "<key>aps-environment</key><string>" +
           environment + "</string></dict></dict></plist>\x00\xa0 signature";
}
} // namespace

// When the registration with the primary bridge runs, what it sends, what it keeps and what it says.
class PushRegistrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PushFleet> machines;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PushNotifications> push;

    void enable(bool on = true) { UserDefaults::standard().setBool(PushNotifications::enabledKey, on); }

    void startMachines(const QList<PushMachine> &list)
    {
        machines = std::make_unique<PushFleet>(list);
        QVERIFY(machines->connect());
    }

    void runOnce(bool force = false) { wait(push->sync(machines->fleet.get(), force)); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        push = std::make_unique<PushNotifications>(*clock);
        push->setDeviceToken(QStringLiteral("device-token"));
        push->setTopic(QStringLiteral("com.brennock.Quillmar"));
        enable();
    }

    void cleanup()
    {
        push.reset();
        machines.reset();
    }

    void guardsLeaveEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("guard");
        QTest::addColumn<QString>("message");
        QTest::newRow("switch off") << "switch off" << PushNotifications::initialMessage;
        QTest::newRow("no device token") << "no token" << PushNotifications::initialMessage;
        QTest::newRow("stored primary names no profile") << "unknown primary" << PushNotifications::initialMessage;
        QTest::newRow("primary offline") << "offline primary" << offline;
    }

    void guardsLeaveEverythingAsItWas()
    {
        QFETCH(QString, guard);
        QFETCH(QString, message);
        startMachines(threeMachines());
        if (guard == QLatin1String("switch off"))
            enable(false);
        else if (guard == QLatin1String("no token"))
            push->setDeviceToken({});
        else if (guard == QLatin1String("unknown primary"))
            UserDefaults::standard().setString(PushNotifications::primaryProfileKey, QStringLiteral("gone"));
        else
            machines->client(0)->resetConnection();

        push->attach(machines->fleet.get());
        QCOMPARE(push->fleet(), machines->fleet.get());
        clock->advance(2s);
        runOnce();
        QCOMPARE(machines->pushCount(), 0);
        QCOMPARE(push->message(), message);
        QVERIFY(!push->working());
        QVERIFY(!UserDefaults::standard().contains(PushNotifications::registeredPrimaryKey));
        QVERIFY(!push->scheduled());
    }

    void attachStartsOneRunASecondLaterAndNotWhileOneRuns()
    {
        startMachines(threeMachines());
        // Long enough to look at the run while it waits for the reply.
        FakeBridge::Reply slow = FakeBridge::Reply::json({{"relays", QJsonArray()}});
        slow.delayMs = 3000;
        machines->bridges.at(0)->routeOnce("POST", QStringLiteral("/push"), slow);

        push->attach(machines->fleet.get());
        push->attach(machines->fleet.get());
        QVERIFY(push->scheduled());
        clock->advance(999ms);
        QCoreApplication::processEvents();
        QCOMPARE(machines->pushCount(), 0);
        clock->advance(1ms);
        QTRY_COMPARE(machines->pushes(0, "register-device").size(), 1);
        QVERIFY(push->working());
        QVERIFY(!push->scheduled());

        // A change while the register request waits starts nothing.
        push->attach(machines->fleet.get());
        QVERIFY(!push->scheduled());
        QTRY_VERIFY(!push->working());
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);
        clock->advance(5s);
        QCoreApplication::processEvents();
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);
    }

    void primaryBuildGate_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("registers");
        QTest::newRow("54") << "54" << false;
        QTest::newRow("not a number") << "abc" << false;
        QTest::newRow("+55") << "+55" << true;
    }

    void primaryBuildGate()
    {
        QFETCH(QString, build);
        QFETCH(bool, registers);
        startMachines(threeMachines(build));
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), registers ? 1 : 0);
        if (!registers)
            QCOMPARE(push->message(), updatePrimary);
        QVERIFY(!push->working());
    }

    void registerAndRouteSendWhatTheBridgesNeed()
    {
        startMachines(threeMachines());
        UserDefaults::standard().setBool(PushNotifications::questionPreviewKey, true);
        runOnce();
        const auto registration = machines->pushes(0, "register-device");
        QCOMPARE(registration.size(), 1);
        const auto body = registration.first();
        const auto installation = push->installationID();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(installation)
                    .hasMatch());
        QCOMPARE(push->installationID(), installation);
        QCOMPARE(body.value("installationID").toString(), installation);
        QCOMPARE(body.value("deviceToken").toString(), QStringLiteral("device-token"));
        QCOMPARE(body.value("topic").toString(), QStringLiteral("com.brennock.Quillmar"));
        QCOMPARE(body.value("environment").toString(), QStringLiteral("production"));
        QCOMPARE(body.value("includeQuestionText"), QJsonValue(true));
        const auto bridges = body.value("bridges").toArray();
        QCOMPARE(bridges.size(), 3);
        QCOMPARE(bridges.at(1).toObject(), (QJsonObject{{"bridgeID", "bridge-b"},
                                                        {"profileID", "lab"},
                                                        {"name", "Lab"},
                                                        {"endpoint", machines->client(1)->endpoint()}}));

        // Every bridge, the primary too, gets its own relay token and the primary's address.
        for (int index = 0; index < 3; ++index) {
            const auto routes = machines->pushes(index, "set-route");
            QCOMPARE(routes.size(), 1);
            QCOMPARE(routes.first().value("installationID").toString(), installation);
            QCOMPARE(routes.first().value("primaryBridgeID").toString(), QStringLiteral("bridge-a"));
            QCOMPARE(routes.first().value("primaryEndpoint").toString(), machines->client(0)->endpoint());
            QCOMPARE(routes.first().value("relayToken").toString(),
                     QStringLiteral("relay-") + machines->client(index)->bridgeID());
        }
        QCOMPARE(push->routedProfiles(), set({"pairing", "lab", "attic"}));
        QCOMPARE(set(UserDefaults::standard().stringList(PushNotifications::routedProfilesKey).value()),
                 set({"pairing", "lab", "attic"}));
        QCOMPARE(UserDefaults::standard().string(PushNotifications::registeredPrimaryKey), QStringLiteral("pairing"));
    }

    void aFailedRegisterWritesNothing()
    {
        startMachines(threeMachines());
        machines->bridges.at(0)->routeOnce("POST", QStringLiteral("/push"),
                                           FakeBridge::Reply::error(500, QStringLiteral("Push storage is full.")));
        runOnce();
        QCOMPARE(push->message(), QStringLiteral("Push storage is full."));
        QVERIFY(!push->working());
        QVERIFY(!UserDefaults::standard().contains(PushNotifications::registeredPrimaryKey));
        QVERIFY(!UserDefaults::standard().contains(PushNotifications::routedProfilesKey));
        QCOMPARE(machines->pushes(1).size(), 0);
    }

    void aRouteFailingSecondOfThreeKeepsTheLastRouting()
    {
        UserDefaults::standard().setStringList(PushNotifications::routedProfilesKey, {QStringLiteral("earlier")});
        push = std::make_unique<PushNotifications>(*clock);
        push->setDeviceToken(QStringLiteral("device-token"));
        QCOMPARE(push->routedProfiles(), set({"earlier"}));
        startMachines(threeMachines());
        machines->bridges.at(1)->routeOnce("POST", QStringLiteral("/push"),
                                           FakeBridge::Reply::error(409, QStringLiteral("Route refused.")));
        runOnce();
        QCOMPARE(push->message(), QStringLiteral("Route refused."));
        QCOMPARE(machines->pushes(0, "set-route").size(), 1);
        QCOMPARE(machines->pushes(2, "set-route").size(), 0);
        QCOMPARE(push->routedProfiles(), set({"earlier"}));
        QCOMPARE(UserDefaults::standard().stringList(PushNotifications::routedProfilesKey),
                 QStringList{QStringLiteral("earlier")});
        QCOMPARE(UserDefaults::standard().string(PushNotifications::registeredPrimaryKey), QStringLiteral("pairing"));
        QVERIFY(!push->working());
        // Nothing was kept as done: the next run after 30 seconds tries again.
        clock->advance(31s);
        runOnce();
        QCOMPARE(machines->pushes(2, "set-route").size(), 1);
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QStringList>("configured");
        QTest::addColumn<QString>("message");
        // The third machine is below build 55: it is skipped, so two of three are routed.
        QTest::newRow("key for the environment") << QByteArray() << QStringList{"production"}
                                                 << "Background push configured for 2/3 bridges through Studio.";
        QTest::newRow("no production key")
            << QByteArray() << QStringList{"development"}
            << "Device registered. Import an Apple Production APNs key on Studio to activate delivery.";
        QTest::newRow("development build without keys")
            << QByteArray("development") << QStringList{}
            << "Device registered. Import an Apple Sandbox APNs key on Studio to activate delivery.";
    }

    void messages()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QStringList, configured);
        QFETCH(QString, message);
        QTemporaryDir folder;
        if (!environment.isEmpty()) {
            QFile profile(folder.filePath(QStringLiteral("embedded.mobileprovision")));
            QVERIFY(profile.open(QIODevice::WriteOnly));
            profile.write(provisioningProfile(environment));
            profile.close();
            push->setProvisioningProfilePath(profile.fileName());
        }
        startMachines(threeMachines(QStringLiteral("62"), QStringLiteral("54")));
        machines->configured = QJsonArray::fromStringList(configured);
        runOnce();
        QCOMPARE(push->message(), message);
        QCOMPARE(push->routedProfiles(), set({"pairing", "lab"}));
        QCOMPARE(machines->pushes(2).size(), 0);
    }

    void provisioningProfileEnvironment_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("environment");
        QTest::newRow("development") << provisioningProfile("development") << "development";
        QTest::newRow("production") << provisioningProfile("production") << "production";
        QTest::newRow("no plist") << QByteArray("signature only") << "production";
        QTest::newRow("plist not closed") << provisioningProfile("development").replace("</plist>", "") << "production";
        QTest::newRow("no entitlement")
            << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Entitlements</key><dict/></dict>"
                          "</plist>")
            << "production";
    }

    void provisioningProfileEnvironment()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, environment);
        QCOMPARE(PushNotifications::apsEnvironment(profile), environment);
    }

    void aCompleteRunIsNotRepeatedAndAChangedOneWaitsThirtySeconds()
    {
        startMachines(threeMachines());
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);

        // Everything routed and nothing changed: not even after 30 seconds, unless forced.
        clock->advance(40s);
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);
        runOnce(true);
        QCOMPARE(machines->pushes(0, "register-device").size(), 2);

        // A changed setting 10 seconds after the last attempt waits; at 30 seconds it runs.
        UserDefaults::standard().setBool(PushNotifications::questionPreviewKey, true);
        clock->advance(10s);
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 2);
        clock->advance(20s);
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 3);
    }

    void aFleetWithoutIdentitiesKeepsTheEmptyRun()
    {
        startMachines({{"pairing", "Studio", "62", ""}});
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);
        QCOMPARE(machines->pushes(0, "register-device").first().value("bridges").toArray().size(), 0);
        QCOMPARE(push->routedProfiles(), QSet<QString>());
        clock->advance(40s);
        runOnce();
        QCOMPARE(machines->pushes(0, "register-device").size(), 1);
    }

    void primaryProfileFallsBackToTheFirstThenPairing()
    {
        QCOMPARE(push->primaryProfileID(), QStringLiteral("pairing"));
        startMachines({{"first", "Studio", "62", "bridge-a"}, {"second", "Lab", "62", "bridge-b"}});
        // Without a token the attach only keeps the fleet.
        push->setDeviceToken({});
        push->attach(machines->fleet.get());
        QVERIFY(!push->scheduled());
        push->setDeviceToken(QStringLiteral("device-token"));
        QCOMPARE(push->primaryProfileID(), QStringLiteral("first"));
        UserDefaults::standard().setString(PushNotifications::primaryProfileKey, QStringLiteral("second"));
        QCOMPARE(push->primaryProfileID(), QStringLiteral("second"));
        runOnce();
        QCOMPARE(machines->pushes(1, "register-device").size(), 1);
        QCOMPARE(machines->pushes(0, "register-device").size(), 0);
    }
};

QUILLMAR_TEST(PushRegistrationTest)
#include "PushRegistrationTest.moc"
