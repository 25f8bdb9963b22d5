#include "ManualClock.h"
#include "Notifications/PushNotifications.h"
#include "Notifications/PushSettingsModel.h"
#include "PushFleet.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {
const QString identityChanged =
    QStringLiteral("The paired bridge identity changed. Reconnect it before importing a key.");
const QString tooLarge = QStringLiteral("This file is too large to be an APNs signing key.");
const QString keyText =
    QStringLiteral("-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n");

QStringList lines(const PushStatusLinesModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts.append(model.index(row).data().toString());
    return texts;
}
} // namespace

// The push settings screen's rules: the key file, when the import may start, what it checks and sends,
// and what the delivery status shows.
class PushSettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir files;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PushNotifications> push;
    std::unique_ptr<PushFleet> machines;
    std::unique_ptr<PushSettingsModel> model;

    void startMachines(const QList<PushMachine> &list = {{"pairing", "Studio", "62", "bridge-a"}})
    {
        machines = std::make_unique<PushFleet>(list);
        QVERIFY(machines->connect());
        model = std::make_unique<PushSettingsModel>(machines->fleet.get(), push.get());
        wait(model->shown());
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const auto path = files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

    void chooseKey()
    {
        model->readKeyFile(writeFile(QStringLiteral("AuthKey_KEY1234567.p8"), keyText.toUtf8()));
        model->setTeam(QStringLiteral("abcde12345"));
        model->setKeyID(QStringLiteral("key1234567"));
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        push = std::make_unique<PushNotifications>(*clock);
    }

    void cleanup()
    {
        model.reset();
        machines.reset();
        push.reset();
    }

    void keyFileRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const auto key = keyText.toUtf8();
        QTest::newRow("p8") << "AuthKey.p8" << key << "";
        QTest::newRow("P8 in capitals") << "AuthKey.P8" << key << "";
        QTest::newRow("another extension") << "AuthKey.pem" << key << "Choose the .p8 signing key from Apple.";
        QTest::newRow("no extension") << "p8" << key << "Choose the .p8 signing key from Apple.";
        QTest::newRow("4096 bytes") << "full.p8" << QByteArray(4096, 'k') << "";
        QTest::newRow("4097 bytes") << "over.p8" << QByteArray(4097, 'k') << tooLarge;
        QTest::newRow("not UTF-8") << "latin.p8" << QByteArray("key \xe9t\xe9")
                                   << "The file \u201Clatin.p8\u201D could not be read because it is not UTF-8 text.";
    }

    void keyFileRules()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        PushSettingsModel settings(nullptr, push.get());
        settings.readKeyFile(writeFile(name, bytes));
        QCOMPARE(settings.message(), message);
        QCOMPARE(settings.privateKey(), message.isEmpty() ? QString::fromUtf8(bytes) : QString());
        QCOMPARE(settings.filename(), message.isEmpty() ? name : QString());
        QCOMPARE(settings.keyFileTitle(), message.isEmpty() ? name : QStringLiteral("Choose Apple .p8 file\u2026"));
    }

    void aRefusedFileKeepsTheKeyChosenBefore()
    {
        PushSettingsModel settings(nullptr, push.get());
        settings.readKeyFile(writeFile(QStringLiteral("good.p8"), keyText.toUtf8()));
        settings.readKeyFile(writeFile(QStringLiteral("big.p8"), QByteArray(5000, 'k')));
        QCOMPARE(settings.message(), tooLarge);
        QCOMPARE(settings.privateKey(), keyText);
        QCOMPARE(settings.filename(), QStringLiteral("good.p8"));
    }

    void aPipeIsNeverOpened()
    {
        // Opening a pipe for reading would wait for a writer that never comes.
        const auto path = files.filePath(QStringLiteral("pipe.p8"));
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        PushSettingsModel settings(nullptr, push.get());
        settings.readKeyFile(path);
        QCOMPARE(settings.message(), tooLarge);
        QVERIFY(settings.privateKey().isEmpty());
    }

    void importNeedsTenCharacterIdentifiersAKeyAndAConnection_data()
    {
        QTest::addColumn<QString>("team");
        QTest::addColumn<QString>("keyID");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all there") << "ABCDE12345"
                                   << "KEY1234567" << true << true << true;
        QTest::newRow("team of 9") << "ABCDE1234"
                                   << "KEY1234567" << true << true << false;
        QTest::newRow("key id of 11") << "ABCDE12345"
                                      << "KEY12345678" << true << true << false;
        QTest::newRow("no key file") << "ABCDE12345"
                                     << "KEY1234567" << false << true << false;
        QTest::newRow("offline") << "ABCDE12345"
                                 << "KEY1234567" << true << false << false;
    }

    void importNeedsTenCharacterIdentifiersAKeyAndAConnection()
    {
        QFETCH(QString, team);
        QFETCH(QString, keyID);
        QFETCH(bool, key);
        QFETCH(bool, connected);
        QFETCH(bool, enabled);
        startMachines();
        QCOMPARE(model->primary(), QStringLiteral("pairing"));
        if (key)
            model->readKeyFile(writeFile(QStringLiteral("k.p8"), keyText.toUtf8()));
        model->setTeam(team);
        model->setKeyID(keyID);
        if (!connected)
            machines->client(0)->resetConnection();
        QCOMPARE(model->canImport(), enabled);
        QCOMPARE(model->canSendTest(), connected);
        model->requestImport();
        QCOMPARE(model->confirming(), enabled);
    }

    void importSendsUpperCaseIdentifiersAndTheKeyAsRead()
    {
        startMachines();
        chooseKey();
        model->setEnvironment(QStringLiteral("production"));
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"),
                                       FakeBridge::Reply::json({{"configuredEnvironments", QJsonArray{"production"}}}));
        wait(model->importKey());
        const auto imports = machines->pushes(0, "import-key");
        QCOMPARE(imports.size(), 1);
        QCOMPARE(imports.first(), (QJsonObject{{"action", "import-key"},
                                               {"environment", "production"},
                                               {"teamID", "ABCDE12345"},
                                               {"keyID", "KEY1234567"},
                                               {"privateKey", keyText}}));
        QCOMPARE(model->message(), QStringLiteral("Signing key imported. Enable the phone\u2019s background "
                                                  "notifications, then send a push test."));
        QVERIFY(model->privateKey().isEmpty());
        QCOMPARE(model->keyFileTitle(), QStringLiteral("Choose Apple .p8 file\u2026"));
        QCOMPARE(model->configuredText(), QStringLiteral("Configured: production"));
        QVERIFY(!model->working());
    }

    void importStopsBeforeTheKeyWhenTheIdentityDoesNotHold_data()
    {
        QTest::addColumn<QString>("clientIdentity");
        QTest::addColumn<QString>("answered");
        QTest::newRow("another bridge answers") << "bridge-a"
                                                << "bridge-z";
        QTest::newRow("no identity yet") << ""
                                         << "";
    }

    void importStopsBeforeTheKeyWhenTheIdentityDoesNotHold()
    {
        QFETCH(QString, clientIdentity);
        QFETCH(QString, answered);
        startMachines({{"pairing", "Studio", "62", clientIdentity}});
        chooseKey();
        machines->bridges.at(0)->route("GET", QStringLiteral("/health"),
                                       FakeBridge::Reply::json({{"online", true}, {"bridgeID", answered}}));
        wait(model->importKey());
        QCOMPARE(model->message(), identityChanged);
        QCOMPARE(machines->pushes(0, "import-key").size(), 0);
        QCOMPARE(model->privateKey(), keyText);
        QVERIFY(!model->working());
    }

    void aFailedImportKeepsTheKeyForAnotherTry()
    {
        startMachines();
        chooseKey();
        machines->bridges.at(0)->routeOnce(
            "POST", QStringLiteral("/push"),
            FakeBridge::Reply::error(400, QStringLiteral("Send the contents of Apple's .p8 file.")));
        wait(model->importKey());
        QCOMPARE(model->message(), QStringLiteral("Send the contents of Apple's .p8 file."));
        QCOMPARE(model->privateKey(), keyText);
        QVERIFY(model->canImport());
    }

    void theKeyIsNeverSentThroughTheRelay()
    {
        startMachines();
        chooseKey();
        machines->client(0)->setEndpoint(QStringLiteral("icloud://6A1C1F3E-2B7D-4C55-9E0A-3F1D2C4B5A69"));
        QVERIFY(model->selectedThroughRelay());
        machines->bridges.at(0)->clearRequests();
        wait(model->importKey());
        QVERIFY(model->message().startsWith(QStringLiteral("The signing key is never sent through the relay server")));
        QCOMPARE(machines->bridges.at(0)->requests().size(), 0);
        QVERIFY(!model->working());
    }

    void statusShowsCountsErrorsAndKeys_data()
    {
        QTest::addColumn<QJsonObject>("status");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QStringList>("counts");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("empty status") << QJsonObject() << "0 registered device(s)"
                                      << "Configured: No keys" << QStringList() << QStringList();
        QTest::newRow("full status")
            << QJsonObject{{"devices", QJsonArray{QJsonObject(), QJsonObject()}},
                           {"deliveryCounts", QJsonObject{{"sent", 3}, {"notSent", 1}, {"odd", "x"}}},
                           {"recentErrors", QJsonArray{QJsonObject{{"status", "Not sent"}, {"reason", "No key."}},
                                                       QJsonObject{{"reason", 5}}}},
                           {"configuredEnvironments", QJsonArray{"development", "production"}}}
            << "2 registered device(s)"
            << "Configured: development, production" << QStringList{"notSent: 1", "sent: 3"}
            << QStringList{"Not sent: No key.", ": "};
        QTest::newRow("wrong types") << QJsonObject{{"devices", 3},
                                                    {"deliveryCounts", QJsonArray()},
                                                    {"configuredEnvironments", "production"}}
                                     << "0 registered device(s)"
                                     << "Configured: No keys" << QStringList() << QStringList();
    }

    void statusShowsCountsErrorsAndKeys()
    {
        QFETCH(QJsonObject, status);
        QFETCH(QString, devices);
        QFETCH(QString, configured);
        QFETCH(QStringList, counts);
        QFETCH(QStringList, errors);
        startMachines();
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"), FakeBridge::Reply::json(status));
        wait(model->loadStatus());
        QCOMPARE(model->devicesText(), devices);
        QCOMPARE(model->configuredText(), configured);
        QCOMPARE(lines(model->deliveryCounts()), counts);
        QCOMPARE(lines(model->recentErrors()), errors);
        QCOMPARE(model->message(), QString());
    }

    void statusFailures_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no route") << "62" << 404
                                  << "Update this host bridge to build 55 or newer. The bridge has no request.";
        QTest::newRow("old build") << "54" << 500
                                   << "Update this host bridge to build 55 or newer. The bridge has no request.";
        QTest::newRow("other failure") << "62" << 500 << "The bridge has no request.";
    }

    void statusFailures()
    {
        QFETCH(QString, build);
        QFETCH(int, status);
        QFETCH(QString, message);
        startMachines({{"pairing", "Studio", build, "bridge-a"}});
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"),
                                       FakeBridge::Reply::json({{"devices", QJsonArray{QJsonObject()}}}));
        wait(model->loadStatus());
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"),
                                       FakeBridge::Reply::error(status, QStringLiteral("The bridge has no request.")));
        wait(model->loadStatus());
        QCOMPARE(model->message(), message);
        // No failure clears the status.
        QCOMPARE(model->devicesText(), QStringLiteral("1 registered device(s)"));
    }

    void anOfflineComputerKeepsStatusAndMessage()
    {
        startMachines();
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"),
                                       FakeBridge::Reply::json({{"devices", QJsonArray{QJsonObject()}}}));
        wait(model->loadStatus());
        wait(model->sendTest());
        const auto message = model->message();
        machines->client(0)->resetConnection();
        const auto before = machines->bridges.at(0)->count(QStringLiteral("/push"));
        wait(model->loadStatus());
        QCOMPARE(model->message(), message);
        QCOMPARE(model->devicesText(), QStringLiteral("1 registered device(s)"));
        QCOMPARE(machines->bridges.at(0)->count(QStringLiteral("/push")), before);
    }

    void aTestAfterAFailedStatusStillSaysItWasQueued()
    {
        startMachines();
        machines->bridges.at(0)->route("GET", QStringLiteral("/push"),
                                       FakeBridge::Reply::error(500, QStringLiteral("Status unavailable.")));
        wait(model->sendTest());
        QCOMPARE(machines->pushes(0, "test").size(), 1);
        QCOMPARE(model->message(), QStringLiteral("Test queued. Close Quillmar on the phone and check Notification "
                                                  "Center. If it does not arrive, refresh this delivery status."));
        QVERIFY(!model->working());
    }

    void theChoicesAreRememberedForTheRegistration()
    {
        startMachines({{"pairing", "Studio", "62", "bridge-a"}, {"lab", "Lab", "62", "bridge-b"}});
        QCOMPARE(model->primary(), QStringLiteral("pairing"));
        QVERIFY(!model->previews());
        model->choosePrimary(QStringLiteral("lab"));
        model->setPreviews(true);
        QCOMPARE(push->primaryProfileID(), QStringLiteral("lab"));
        QVERIFY(UserDefaults::standard().boolFor(PushNotifications::questionPreviewKey));
        QTRY_VERIFY(machines->bridges.at(1)->count(QStringLiteral("/push")) >= 1);

        PushSettingsModel again(machines->fleet.get(), push.get());
        QVERIFY(again.previews());
        wait(again.shown());
        QCOMPARE(again.primary(), QStringLiteral("lab"));
        QCOMPARE(again.confirmationTitle(), QStringLiteral("Import APNs key to Lab?"));
    }

    void theGuideNamesTheBundleIdentifierAndItsClient()
    {
        const auto guide = PushSettingsModel::guideText(QStringLiteral("com.brennock.Quillmar"));
        QCOMPARE(guide.split(QLatin1Char('\n')).size(), 5);
        QVERIFY(guide.contains(QStringLiteral("2. Enable Push Notifications for com.brennock.Quillmar and "
                                              "com.brennock.Quillmar.Client under Identifiers.")));
    }
};

QUILLMAR_TEST(PushSettingsTest)
#include "PushSettingsTest.moc"
