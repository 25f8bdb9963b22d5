#include "IOSInstalls/DeviceToolRunner.h"
#include "IOSInstalls/DeviceTools.h"
#include "IOSInstalls/MobileInstallLease.h"
#include "IOSInstalls/MobileInstaller.h"
#include "ManualClock.h"
#include "PayloadFixtures.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "StandInDeviceTools.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
const QString otherUdid = QStringLiteral("00008101-000A1B2C3D4E5F60");
} // namespace

// The installer over the device tools' command lines, each run by the stand-ins.
class InstallerEndToEndTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_store;

    std::unique_ptr<MobileInstaller> makeInstaller()
    {
        auto tools = std::make_shared<DeviceTools>(&m_clock);
        MobileInstaller::Setup setup;
        setup.payloadFolder = writePayload(m_folder.filePath("payload"));
        setup.expectedBuild = QStringLiteral("41");
        setup.command = DeviceTools::commandHook(tools);
        setup.wirelessCommand = DeviceTools::wirelessHook(tools);
        setup.preferences = m_store.get();
        return std::make_unique<MobileInstaller>(std::move(setup));
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<UserDefaults>(m_folder.filePath(QUuid::createUuid().toString() + ".sqlite"));
    }

    void pairsInstallsAndVerifies()
    {
        auto phone = standInDevice(udid, "Ada's iPhone", false);
        phone.insert("pairAnswers", QJsonArray{"trust", "trust", "success"});
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{phone}}});
        auto installer = makeInstaller();

        wait(installer->refreshDevices());
        QCOMPARE(installer->devices().size(), 1);
        const auto device = installer->devices().first();
        QCOMPARE(device.id, DeviceTools::identifierFor(udid));
        QCOMPARE(device.name, QStringLiteral("Ada's iPhone"));
        QCOMPARE(device.connectionLabel, QStringLiteral("USB"));
        QCOMPARE(device.wirelessIdentifier, std::optional(udid));
        QVERIFY(!device.paired);
        QCOMPARE(installer->selectedDevice(), device.id);
        // The simple query only: the full one would start pairing an untrusted phone.
        QVERIFY(tools.calls().contains(QStringList{"ideviceinfo", "-u", udid, "-s", "-x"}));

        // The phone shows its trust prompt twice before the user answers.
        const auto pairing = startTask(installer->pairDevice());
        const auto retries = [this] { return m_clock.asked().count(std::chrono::milliseconds(2s)); };
        QTRY_COMPARE(retries(), 1);
        m_clock.advance(2s);
        QTRY_COMPARE(retries(), 2);
        m_clock.advance(2s);
        QTRY_VERIFY(pairing->finished);
        QCOMPARE(installer->status(),
                 QStringLiteral("Paired with this computer. Enable Developer Mode on the device if "
                                "needed, then choose Enable Wi-Fi updates."));
        QVERIFY(installer->selectedDeviceRecord()->paired);
        QCOMPARE(installer->installedDescription(), QStringLiteral("Quillmar is not installed on this device."));
        QCOMPARE(tools.toolsRun().count("idevicepair"), 2 + 3); // two lists, three pair attempts

        tools.clearCalls();
        wait(installer->install());
        QCOMPARE(installer->status(),
                 QStringLiteral("Installed and verified: Version 1.4 · Build 41. You can open Quillmar "
                                "on your device."));
        QVERIFY(tools.calls().contains(
            QStringList{"ideviceinstaller", "-u", udid, "-i", m_folder.filePath("payload/Quillmar.app")}));
        QCOMPARE(installer->installedDescription(), QStringLiteral("Installed: 1.4 · Build 41 — up to date or newer"));
        QVERIFY(!installer->canInstall());

        wait(installer->enableWirelessUpdates());
        QCOMPARE(installer->status(),
                 QStringLiteral("Wireless setup enabled. Keep the device and computer on the same "
                                "network. Disconnect USB and refresh to confirm a Wi-Fi connection."));
    }

    void aDeviceThatHasTheBuildGetsNothing()
    {
        auto phone = standInDevice(udid, "Phone", true);
        phone.insert("apps", QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.brennock.Quillmar"},
                                                    {"CFBundleShortVersionString", "1.4"},
                                                    {"CFBundleVersion", "40"}}});
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{phone}}});
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->canInstall());
        // Meanwhile another copy put build 41 on it.
        auto fixture = tools.fixture();
        auto devices = fixture["devices"].toArray();
        auto changed = devices[0].toObject();
        changed["apps"] = QJsonArray{QJsonObject{{"CFBundleIdentifier", "com.brennock.Quillmar"},
                                                 {"CFBundleShortVersionString", "1.4"},
                                                 {"CFBundleVersion", "41"}}};
        devices[0] = changed;
        fixture["devices"] = devices;
        tools.setFixture(fixture);
        tools.clearCalls();
        wait(installer->install());
        QCOMPARE(installer->status(),
                 QStringLiteral("This device already has this build or a newer one. Nothing was installed."));
        QVERIFY(!tools.toolsRun().contains("ideviceinstaller") || tools.calls().size() == 1);
    }

    void installFailuresReadAsSentences_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("status");
        QTest::newRow("unplugged part of the way") << "unplugged" << DeviceToolRunner::genericFailure();
        QTest::newRow("signing refused")
            << "verification"
            << "Apple could not verify this build for the device. Its signing profile must "
               "include this iPhone or iPad. Rebuild it for the paired device.";
    }
    void installFailuresReadAsSentences()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, status);
        auto phone = standInDevice(udid, "Phone", true);
        phone.insert("install", outcome);
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{phone}}});
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        wait(installer->install());
        QCOMPARE(installer->status(), status);
        QVERIFY(!installer->busy());
    }

    void aLeaseHeldByAnotherProcessStopsPairing()
    {
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{standInDevice(otherUdid, "iPad", false, "iPad")}}});
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QDir().mkpath(MobileInstallLease::folder());
        QProcess holder;
        holder.start("flock", {QDir(MobileInstallLease::folder()).filePath(installer->selectedDevice() + ".lock"), "sh",
                               "-c", "echo held; exec cat >/dev/null"});
        QTRY_VERIFY(holder.canReadLine() || holder.state() == QProcess::NotRunning);
        tools.clearCalls();
        wait(installer->pairDevice());
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(installer->status(), QStringLiteral("Another Quillmar window or copy is already updating this device. "
                                                     "Wait for it to finish."));
        QCOMPARE(tools.calls(), QList<QStringList>());
    }

    void withoutUsbmuxdNoDeviceIsListed()
    {
        StandInDeviceTools tools(
            QJsonObject{{"usbmuxd", false}, {"devices", QJsonArray{standInDevice(udid, "Phone", true)}}});
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->devices().isEmpty());
        QCOMPARE(installer->status(),
                 QStringLiteral("Connect your iPhone or iPad by USB and unlock it, then refresh."));
    }

    void theRealToolsWithoutAPhone()
    {
        if (!QFileInfo::exists("/usr/bin/idevice_id"))
            QSKIP("libimobiledevice-utils is not installed (scripts/setup installs it).");
        QTemporaryDir folder;
        for (const char *tool : {"idevice_id", "idevicepair", "ideviceinfo", "ideviceinstaller"})
            QFile::link(QStringLiteral("/usr/bin/") + QLatin1StringView(tool),
                        folder.filePath(QLatin1StringView(tool)));
        QFile::link(QStringLiteral(QUILLMAR_DEVICE_WIFI), folder.filePath("quillmar-device-wifi"));
        const auto previous = qgetenv("QUILLMAR_DEVICE_TOOLS");
        qputenv("QUILLMAR_DEVICE_TOOLS", folder.path().toUtf8());
        auto installer = makeInstaller();
        wait(installer->refreshDevices());
        QVERIFY(installer->devices().isEmpty());
        DeviceTools tools(&m_clock);
        QCOMPARE(failureOf(tools.enableWireless(udid)), DeviceToolRunner::genericFailure());
        qputenv("QUILLMAR_DEVICE_TOOLS", previous);
    }
};

QUILLMAR_TEST(InstallerEndToEndTest)
#include "InstallerEndToEndTest.moc"
