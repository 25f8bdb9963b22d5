#include "BridgeClient/Keychain.h"
#include "BridgeClient/Remote.h"
#include "FakeNetworkPathMonitor.h"
#include "Fleet/BridgeFleet.h"
#include "ManualClock.h"
#include "Notifications/PushNotifications.h"
#include "Notifications/PushSettingsModel.h"
#include "Notifications/PushSettingsView.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QComboBox>
#include <QHostInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
using namespace std::chrono_literals;
const QString studioID = QStringLiteral("pairing");
const QString laptopID = QStringLiteral("laptop");
} // namespace

// Two stand-in bridges: the registration with the primary and the route of both, then the push screen
// driven as a user would, importing a signing key, reading the status and sending a test.
class PushEndToEndTest : public QObject
{
    Q_OBJECT

    StandInBridge studio;
    StandInBridge laptop;
    std::unique_ptr<BridgeFleet> fleet;
    QTemporaryDir files;

    static QMessageBox *confirmation()
    {
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("Python 3 is needed for the stand-in bridge.");
        QVERIFY(studio.start());
        QVERIFY(laptop.start());
        const QList<BridgeProfile> profiles{{studioID, "Studio", studio.endpoint(), 0},
                                            {laptopID, "Laptop", laptop.endpoint(), 1}};
        UserDefaults::standard().setData(QStringLiteral("bridgeProfiles"), StoredProfiles::encode(profiles));
        saveKeychainItem(studio.token(), studioID);
        saveKeychainItem(laptop.token(), laptopID);
        fleet = std::make_unique<BridgeFleet>(std::make_unique<FakeNetworkPathMonitor>());
        for (const auto &id : {studioID, laptopID}) {
            auto *client = fleet->session(id);
            client->connectionDelay = [](int) { return 0.2; };
            startConnecting(client);
        }
        QTRY_VERIFY(fleet->session(studioID)->connected() && fleet->session(laptopID)->connected());
        // The profile's name stands until the bridge's own settings name the computer.
        for (const auto &id : {studioID, laptopID})
            QTRY_COMPARE(fleet->session(id)->machineName(), QHostInfo::localHostName());
    }

    void cleanupTestCase() { fleet.reset(); }

    void registersOnThePrimaryRoutesBothAndImportsAKeyFromTheScreen()
    {
        ManualClock clock;
        PushNotifications push(clock);
        push.setDeviceToken(QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
        push.setTopic(QStringLiteral("com.brennock.Quillmar"));
        UserDefaults::standard().setBool(PushNotifications::enabledKey, true);

        push.attach(fleet.get());
        clock.advance(1s);
        const auto machine = fleet->session(studioID)->machineName();
        QTRY_COMPARE(push.message(), QStringLiteral("Device registered. Import an Apple Production APNs key on %1 to "
                                                    "activate delivery.")
                                         .arg(machine));
        QCOMPARE(push.routedProfiles(), (QSet<QString>{studioID, laptopID}));
        QCOMPARE(UserDefaults::standard().string(PushNotifications::registeredPrimaryKey), studioID);

        // The screen, as the user drives it: the stand-in's status, then a key import for production.
        const auto keyPath = files.filePath(QStringLiteral("AuthKey_KEY1234567.p8"));
        QFile key(keyPath);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n"
                  "-----END PRIVATE KEY-----\n");
        key.close();
        const auto chooser = PushSettingsView::keyFileChooser();
        PushSettingsView::keyFileChooser() = [keyPath](QWidget *) { return keyPath; };

        PushSettingsView view(fleet.get(), &push);
        view.resize(720, 1400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *model = view.model();
        QTRY_COMPARE(model->devicesText(), QStringLiteral("1 registered device(s)"));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("configured"))->text(), QStringLiteral("Configured: No keys"));

        auto *environment = view.findChild<QComboBox *>(QStringLiteral("environmentPicker"));
        environment->setFocus();
        QTest::keyClick(environment, Qt::Key_Down);
        QCOMPARE(model->environment(), QStringLiteral("production"));
        QTest::keyClicks(view.findChild<QLineEdit *>(QStringLiteral("teamField")), QStringLiteral("abcde12345"));
        QTest::keyClicks(view.findChild<QLineEdit *>(QStringLiteral("keyIDField")), QStringLiteral("KEY1234567"));
        auto *keyFile = view.findChild<QPushButton *>(QStringLiteral("keyFileButton"));
        QTest::mouseClick(keyFile, Qt::LeftButton);
        QCOMPARE(keyFile->text(), QStringLiteral("AuthKey_KEY1234567.p8"));
        auto *import = view.findChild<QPushButton *>(QStringLiteral("importButton"));
        QVERIFY(import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_VERIFY(confirmation());
        QCOMPARE(confirmation()->text(), QStringLiteral("Import APNs key to %1?").arg(machine));
        QTest::mouseClick(confirmation()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QTRY_COMPARE(model->message(), QStringLiteral("Signing key imported. Enable the phone\u2019s background "
                                                      "notifications, then send a push test."));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("configured"))->text(),
                 QStringLiteral("Configured: production"));
        QCOMPARE(keyFile->text(), QStringLiteral("Choose Apple .p8 file\u2026"));
        // The key lives on the bridge, private, and nowhere in what it answers.
        QFile stored(studio.stateFolder() + QStringLiteral("/push/apns-keys.json"));
        QVERIFY(stored.exists());
        QCOMPARE(stored.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const auto status = wait(fleet->session(studioID)->request(QStringLiteral("/push")));
        QVERIFY(!QJsonDocument(status).toJson().contains("MIGTAgEA"));

        // A test push: the stand-in sends none and records why, and the status shows it.
        auto *test = view.findChild<QPushButton *>(QStringLiteral("testButton"));
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_VERIFY(model->message().startsWith(QStringLiteral("Test queued.")));
        QVERIFY(model->recentErrors().rowCount() >= 1);
        const auto line = model->recentErrors().index(0).data().toString();
        QVERIFY2(line.startsWith(QStringLiteral("Test not sent: This bridge sends no Apple pushes")), qPrintable(line));
        const auto shown = view.findChildren<QLabel *>(QStringLiteral("statusLine"));
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [&line](QLabel *label) { return label->text() == line; }));
        QVERIFY(test->isEnabled());
        PushSettingsView::keyFileChooser() = chooser;
    }
};

QUILLMAR_TEST(PushEndToEndTest)
#include "PushEndToEndTest.moc"
