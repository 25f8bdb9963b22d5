#include "IOSInstalls/MobileInstaller.h"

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

QJsonObject record(const QString &id, const QString &name, bool paired, bool withUdid = true,
                   const QString &type = QStringLiteral("iPhone"))
{
    QJsonObject hardware{{"reality", "physical"}, {"deviceType", type}};
    if (withUdid)
        hardware.insert("udid", "00008110-" + id.right(12));
    return QJsonObject{{"identifier", id},
                       {"hardwareProperties", hardware},
                       {"connectionProperties", QJsonObject{{"pairingState", paired ? "paired" : "unpaired"},
                                                            {"state", "connected"},
                                                            {"transportType", "wired"}}},
                       {"deviceProperties", QJsonObject{{"name", name}}}};
}

QJsonObject apps(const QJsonArray &entries)
{
    return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}, {"result", QJsonObject{{"apps", entries}}}};
}

QJsonObject app(const QString &version, const QString &build)
{
    QJsonObject entry{{"bundleIdentifier", "com.brennock.Quillmar"}};
    if (!version.isNull())
        entry.insert("version", version);
    if (!build.isNull())
        entry.insert("bundleVersion", build);
    return entry;
}

// The device tools as hooks: answers the installer's commands from fields the test sets, records them,
// and can hold the app query until the test lets it go.
struct FakeDeviceTools
{
    QJsonArray records;
    QHash<QString, QJsonObject> appReplies;
    std::optional<QString> listFailure;
    std::optional<QString> installFailure;
    // After the install, the device answers with this reply.
    std::optional<QJsonObject> afterInstall;
    std::shared_ptr<AsyncEvent> holdQuery;
    QList<QStringList> calls;
    QStringList wirelessCalls;

    DeviceTools::Command command()
    {
        return [this](QStringList arguments, int timeout) -> QCoro::Task<QJsonObject> {
            calls.append(arguments);
            Q_UNUSED(timeout);
            if (arguments.value(0) == u"list") {
                if (listFailure)
                    throw MobileInstallError(*listFailure);
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}},
                                      {"result", QJsonObject{{"devices", records}}}};
            }
            if (arguments.value(1) == u"info") {
                if (holdQuery) {
                    const auto hold = holdQuery;
                    co_await *hold;
                }
                co_return appReplies.value(arguments.value(4), apps({}));
            }
            if (arguments.value(1) == u"install") {
                if (installFailure)
                    throw MobileInstallError(*installFailure);
                if (afterInstall)
                    appReplies.insert(arguments.value(4), *afterInstall);
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}};
            }
            if (arguments.value(0) == u"manage") {
                for (int i = 0; i < records.size(); ++i) {
                    auto r = records[i].toObject();
                    if (r["identifier"] == arguments.value(3)) {
                        auto connection = r["connectionProperties"].toObject();
                        connection["pairingState"] = "paired";
                        r["connectionProperties"] = connection;
                        records[i] = r;
                    }
                }
                co_return QJsonObject{{"info", QJsonObject{{"outcome", "success"}}}};
            }
            throw MobileInstallError(QStringLiteral("unexpected"));
        };
    }
    DeviceTools::WirelessCommand wireless()
    {
        return [this](QString identifier) -> QCoro::Task<void> {
            wirelessCalls.append(identifier);
            co_return;
        };
    }
    QStringList verbs() const
    {
        QStringList verbs;
        for (const auto &call : calls)
            verbs.append(call.value(0) + u' ' + call.value(1));
        return verbs;
    }
};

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
        MobileInstaller::Setup setup;
        if (withPayload)
            setup.payloadFolder = writePayload(m_folder.filePath("payload"), AppInfo{.build = released});
        setup.expectedBuild = released;
        setup.command = m_tools.command();
        setup.wirelessCommand = m_tools.wireless();
        setup.preferences = m_store.get();
        return std::make_unique<MobileInstaller>(std::move(setup));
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
