#include "IOSInstalls/MobileInstaller.h"

#include "FakeDeviceTools.h"
#include "IOSInstalls/MobileInstallError.h"
#include "IOSInstalls/MobileInstallLease.h"
#include "PayloadFixtures.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString phone = QStringLiteral("1B0D7C6E-2F3A-4B5C-8D9E-0F1A2B3C4D01");
const QString tablet = QStringLiteral("1B0D7C6E-2F3A-4B5C-8D9E-0F1A2B3C4D02");

const QString released = QStringLiteral("41");
} // namespace

class MobileInstallerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_store;
    FakeDeviceTools m_tools;

    std::unique_ptr<MobileInstaller> makeInstaller(bool withPayload = true)
    {
        std::optional<QString> payload;
        if (withPayload)
            payload = writePayload(m_folder.filePath("payload"), AppInfo{.build = released});
        return m_tools.makeInstaller(payload, released, m_store.get());
    }

private Q_SLOTS:
    void init()
    {
        m_tools = FakeDeviceTools();
        m_store = std::make_unique<UserDefaults>(m_folder.filePath(QUuid::createUuid().toString() + ".sqlite"));
    }

    void noDeviceAsksForOne()
    {
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->devices().isEmpty());
        QCOMPARE(installer->selectedDevice(), QString());
        QCOMPARE(installer->status(),
                 QStringLiteral("Connect your iPhone or iPad by USB and unlock it, then refresh."));
        QVERIFY(installer->release());
        QVERIFY(!installer->busy());
    }

    void aStoredChoiceThatIsGoneIsReplaced()
    {
        m_store->setString("mobile-update-device", tablet);
        m_tools.records = {record(phone, "Phone", true)};
        auto installer = makeInstaller();
        QCOMPARE(installer->selectedDevice(), tablet);
        wait(installer->refreshDevices());
        QCOMPARE(installer->selectedDevice(), phone);
        QCOMPARE(m_store->string("mobile-update-device"), std::optional<QString>(phone));
        QCOMPARE(installer->status(), QStringLiteral("Ready. Unlock your device before updating."));
    }

    void anUnpairedDeviceIsNotQueried()
    {
        m_tools.records = {record(phone, "Phone", false)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QCOMPARE(installer->status(), QStringLiteral("Connect by USB, unlock the device, then choose Pair device and "
                                                     "approve Apple's trust prompts."));
        QCOMPARE(m_tools.verbs(), QStringList{"list devices"});
        QVERIFY(installer->canPair());
        QVERIFY(!installer->canInstall());
    }

    void installedBuildDecidesInstalling_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("canInstall");
        QTest::addColumn<bool>("buildKnown");
        QTest::newRow("same build") << apps({app("1.4", "41")}) << "Installed: 1.4 · Build 41 — up to date or newer"
                                    << false << true;
        QTest::newRow("newer build") << apps({app("1.5", "100")}) << "Installed: 1.5 · Build 100 — up to date or newer"
                                     << false << true;
        QTest::newRow("9 is older than 41 numerically")
            << apps({app("1.0", "9")}) << "Installed: 1.0 · Build 9" << true << true;
        QTest::newRow("no version") << apps({app(QString(), "9")}) << "Installed: Unknown · Build 9" << true << true;
        QTest::newRow("no build") << apps({app("1.0", QString())}) << "Quillmar is not installed on this device."
                                  << true << false;
        QTest::newRow("other app only") << apps({QJsonObject{{"bundleIdentifier", "com.example"},
                                                             {"bundleVersion", "1"}}})
                                        << "Quillmar is not installed on this device." << true << false;
        QTest::newRow("no apps") << QJsonObject() << "Quillmar is not installed on this device." << true << false;
    }
    void installedBuildDecidesInstalling()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, description);
        QFETCH(bool, canInstall);
        QFETCH(bool, buildKnown);
        m_tools.records = {record(phone, "Phone", true)};
        m_tools.appReplies.insert(phone, reply);
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QCOMPARE(installer->installedDescription(), description);
        QCOMPARE(installer->canInstall(), canInstall);
        QCOMPARE(installer->installedBuild().has_value(), buildKnown);
    }

    void changingTheChoiceDropsALateAnswer()
    {
        m_tools.records = {record(phone, "Phone", true), record(tablet, "Tablet", true, true, "iPad")};
        m_tools.appReplies.insert(phone, apps({app("1.4", "41")}));
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        m_tools.holdQuery = std::make_shared<AsyncEvent>();
        const auto query = startTask(installer->refreshInstalledVersion());
        QVERIFY(installer->busy());
        installer->setSelectedDevice(tablet);
        QCOMPARE(installer->installedDescription(), QString());
        m_tools.holdQuery->fire();
        QTRY_VERIFY(query->finished);
        QCOMPARE(installer->installedDescription(), QString());
        QCOMPARE(installer->installedBuild(), std::nullopt);
        QVERIFY(!installer->busy());
    }

    void installVerifiesTheBuild_data()
    {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<std::optional<QJsonObject>>("after");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("installed");
        QTest::newRow("verified")
            << apps({app("1.0", "9")}) << std::optional(apps({app("1.4", "41")}))
            << "Installed and verified: Version 1.4 · Build 41. You can open Quillmar on your device." << true;
        QTest::newRow("another build after") << apps({}) << std::optional(apps({app("1.0", "40")}))
                                             << "The installation returned, but the expected build was not confirmed. "
                                                "Refresh to check the device before trying again."
                                             << true;
    }
    void installVerifiesTheBuild()
    {
        QFETCH(QJsonObject, before);
        QFETCH(std::optional<QJsonObject>, after);
        QFETCH(QString, status);
        QFETCH(bool, installed);
        m_tools.records = {record(phone, "Phone", true)};
        m_tools.appReplies.insert(phone, before);
        m_tools.afterInstall = after;
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->canInstall());
        m_tools.calls.clear();
        wait(installer->install());
        QCOMPARE(installer->status(), status);
        QCOMPARE(m_tools.verbs().contains("device install"), installed);
        QVERIFY(!installer->busy());
    }

    void installStopsWhenTheDeviceCaughtUp()
    {
        m_tools.records = {record(phone, "Phone", true)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->canInstall());
        // Another copy installed meanwhile: the install's own check finds build 41.
        m_tools.appReplies.insert(phone, apps({app("1.4", "41")}));
        m_tools.calls.clear();
        wait(installer->install());
        QCOMPARE(installer->status(),
                 QStringLiteral("This device already has this build or a newer one. Nothing was installed."));
        QCOMPARE(m_tools.verbs(), QStringList{"device info"});
    }

    void installFailureIsShown()
    {
        m_tools.records = {record(phone, "Phone", true)};
        m_tools.installFailure = QStringLiteral("Unlock the device, keep it awake, and try again.");
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        wait(installer->install());
        QCOMPARE(installer->status(), *m_tools.installFailure);
        QVERIFY(!installer->busy());
        // The lease went with the operation.
        QVERIFY(MobileInstallLease::acquire(phone));
    }

    void aLeaseHeldElsewhereStopsPairing()
    {
        m_tools.records = {record(phone, "Phone", false)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        auto held = MobileInstallLease::acquire(phone);
        m_tools.calls.clear();
        wait(installer->pairDevice());
        QCOMPARE(installer->status(), QStringLiteral("Another Quillmar window or copy is already updating this device. "
                                                     "Wait for it to finish."));
        QVERIFY(m_tools.calls.isEmpty());
        QVERIFY(!installer->busy());
        held.reset();
        wait(installer->pairDevice());
        QCOMPARE(installer->status(),
                 QStringLiteral("Paired with this computer. Enable Developer Mode on the device if "
                                "needed, then choose Enable Wi-Fi updates."));
        QCOMPARE(m_tools.verbs(), (QStringList{"manage pair", "list devices", "device info"}));
        QVERIFY(installer->selectedDeviceRecord()->paired);
    }

    void wirelessNeedsAHardwareIdentifier()
    {
        m_tools.records = {record(phone, "Phone", true, false)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(!installer->canEnableWirelessUpdates());
        wait(installer->enableWirelessUpdates());
        QVERIFY(m_tools.wirelessCalls.isEmpty());

        m_tools.records = {record(phone, "Phone", true)};
        wait(installer->refreshDevices());
        QVERIFY(installer->canEnableWirelessUpdates());
        wait(installer->enableWirelessUpdates());
        QCOMPARE(m_tools.wirelessCalls, QStringList{"00008110-" + phone.right(12)});
        QCOMPARE(installer->status(),
                 QStringLiteral("Wireless setup enabled. Keep the device and computer on the same "
                                "network. Disconnect USB and refresh to confirm a Wi-Fi connection."));
    }

    // Registration asks for the hardware ID, not for pairing; a paired device without it is told to
    // come back over USB.
    void registrationNeedsTheHardwareID_data()
    {
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("withUdid");
        QTest::addColumn<bool>("canRegister");
        QTest::addColumn<bool>("lacksIdentifier");
        QTest::newRow("paired, ID known") << true << true << true << false;
        QTest::newRow("unpaired, ID known") << false << true << true << false;
        QTest::newRow("paired, no ID") << true << false << false << true;
        QTest::newRow("unpaired, no ID") << false << false << false << false;
    }
    void registrationNeedsTheHardwareID()
    {
        QFETCH(bool, paired);
        QFETCH(bool, withUdid);
        QFETCH(bool, canRegister);
        QFETCH(bool, lacksIdentifier);
        m_tools.records = {record(phone, "Phone", paired, withUdid)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QCOMPARE(installer->canRegisterDevice(), canRegister);
        QCOMPARE(installer->lacksWirelessIdentifier(), lacksIdentifier);

        // Not while another operation runs (a paired device's version read holds it), and never without
        // a chosen device.
        if (paired) {
            m_tools.holdQuery = std::make_shared<AsyncEvent>();
            const auto running = startTask(installer->refreshInstalledVersion());
            QVERIFY(installer->busy());
            QVERIFY(!installer->canRegisterDevice());
            m_tools.holdQuery->fire();
            QTRY_VERIFY(running->finished);
        }
        installer->setSelectedDevice(QString());
        QVERIFY(!installer->canRegisterDevice());
        QVERIFY(!installer->lacksWirelessIdentifier());
    }

    void aListFailureEmptiesTheList()
    {
        m_tools.records = {record(phone, "Phone", true)};
        auto installer = makeInstaller(false);
        wait(installer->refreshDevices());
        QCOMPARE(installer->devices().size(), 1);
        QCOMPARE(installer->status(),
                 QStringLiteral("Install the latest Quillmar to include its signed iPhone build."));
        QVERIFY(!installer->canInstall()); // no release
        m_tools.listFailure = QStringLiteral("Could not complete the device operation.");
        wait(installer->refreshDevices());
        QVERIFY(installer->devices().isEmpty());
        QCOMPARE(installer->status(), *m_tools.listFailure);
        QCOMPARE(installer->installedDescription(), QString());
    }

    void operationsRefuseWhileBusy()
    {
        m_tools.records = {record(phone, "Phone", true)};
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        m_tools.holdQuery = std::make_shared<AsyncEvent>();
        m_tools.calls.clear();
        const auto first = startTask(installer->refreshInstalledVersion());
        QVERIFY(!installer->canInstall() && !installer->canPair() && !installer->canEnableWirelessUpdates());
        wait(installer->refreshDevices());
        QCOMPARE(m_tools.verbs(), QStringList{"device info"});
        m_tools.holdQuery->fire();
        QTRY_VERIFY(first->finished);
        QVERIFY(!installer->busy());
    }
};

QUILLMAR_TEST(MobileInstallerTest)
#include "MobileInstallerTest.moc"
