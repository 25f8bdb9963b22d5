#include "IOSInstalls/DeviceToolRunner.h"

#include "IOSInstalls/DeviceTools.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "StandInDeviceTools.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// A folder of small shell tools that the runner takes its tools from, and a private temporary folder,
// so that what a run leaves behind can be seen.
class ScriptFolder
{
public:
    ScriptFolder() : m_previousTools(qgetenv("QUILLMAR_DEVICE_TOOLS")), m_previousTemp(qgetenv("TMPDIR"))
    {
        qputenv("QUILLMAR_DEVICE_TOOLS", m_tools.path().toUtf8());
        qputenv("TMPDIR", m_temp.path().toUtf8());
    }
    ~ScriptFolder()
    {
        qputenv("QUILLMAR_DEVICE_TOOLS", m_previousTools);
        if (m_previousTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_previousTemp);
    }

    void add(const QString &name, const QByteArray &body)
    {
        QFile file(m_tools.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // What is left in the temporary folder.
    QStringList leftOver() const { return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

private:
    QTemporaryDir m_tools;
    QTemporaryDir m_temp;
    QByteArray m_previousTools;
    QByteArray m_previousTemp;
};

QJsonObject withOutcome(const QJsonValue &outcome)
{
    return QJsonObject{{QStringLiteral("info"), QJsonObject{{QStringLiteral("outcome"), outcome}}},
                       {QStringLiteral("result"), QJsonObject{{QStringLiteral("devices"), QJsonArray()}}}};
}

const QString unlock = QStringLiteral("Unlock the device, keep it awake, and try again.");
const QString signing = QStringLiteral("Apple could not verify this build for the device. Its signing profile must "
                                       "include this iPhone or iPad. Rebuild it for the paired device.");
} // namespace

class DeviceToolRunnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void successNeedsExitZeroAndOutcome_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<bool>("reportsOutcome");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("exit 0, success") << 0 << withOutcome(QStringLiteral("success")) << true << true;
        QTest::newRow("exit 0, no info") << 0 << QJsonObject() << true << false;
        QTest::newRow("exit 0, info not an object") << 0 << QJsonObject{{"info", "success"}} << true << false;
        QTest::newRow("exit 0, other outcome") << 0 << withOutcome(QStringLiteral("failed")) << true << false;
        QTest::newRow("exit 0, outcome not text") << 0 << withOutcome(true) << true << false;
        QTest::newRow("exit 1, success") << 1 << withOutcome(QStringLiteral("success")) << true << false;
        QTest::newRow("no outcome asked, exit 0") << 0 << QJsonObject() << false << true;
        QTest::newRow("no outcome asked, exit 1") << 1 << QJsonObject() << false << false;
        QTest::newRow("killed") << -1 << QJsonObject() << false << false;
    }
    void successNeedsExitZeroAndOutcome()
    {
        QFETCH(int, exitCode);
        QFETCH(QJsonObject, result);
        QFETCH(bool, reportsOutcome);
        QFETCH(bool, succeeds);
        const DeviceToolRun run{exitCode, QStringLiteral("Device is locked")};
        QCOMPARE(DeviceToolRunner::succeeded(run, reportsOutcome ? &result : nullptr), succeeds);
        try {
            DeviceToolRunner::requireSuccess(run, reportsOutcome ? &result : nullptr);
            QVERIFY(succeeds);
        } catch (const QuillmarError &error) {
            QVERIFY(!succeeds);
            QCOMPARE(error.localizedDescription(), unlock);
        }
    }

    void describesFailures_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("message");
        const auto tools = QStringLiteral(
            "This computer needs its iPhone and iPad device tools (libimobiledevice). Install them, then try again.");
        QTest::newRow("utility") << "xcrun: error: unable to find utility" << tools;
        QTest::newRow("provisioning") << "The PROVISIONING profile is missing" << signing;
        QTest::newRow("verification") << R"(ERROR: Install failed. Got error "ApplicationVerificationFailed")"
                                      << signing;
        QTest::newRow("developer mode, any case") << "Enable DEVELOPER Mode first"
                                                  << "Turn on Developer Mode on the iPhone or iPad, then try again.";
        QTest::newRow("locked before license") << "license agreement; device locked" << unlock;
        QTest::newRow("unlocked") << "device must be unlocked" << unlock;
        QTest::newRow("passcode") << "Could not validate with device because a passcode is set" << unlock;
        QTest::newRow("license") << "You have not agreed to the license"
                                 << "Accept the device tools' license and first-launch setup, then try again.";
        QTest::newRow("empty") << "" << DeviceToolRunner::genericFailure();
        QTest::newRow("unknown") << "ERROR: Device 0000 not found!" << DeviceToolRunner::genericFailure();
    }
    void describesFailures()
    {
        QFETCH(QString, log);
        QFETCH(QString, message);
        QCOMPARE(DeviceToolRunner::describeToolFailure(log), message);
    }

    void runsAToolInAFolderItRemoves()
    {
        ScriptFolder scripts;
        scripts.add(QStringLiteral("tool"), "echo \"args:$*\"; echo 'device is locked' >&2; exit 3");
        ManualClock clock;
        const auto run = wait(DeviceToolRunner::execute(QStringLiteral("tool"),
                                                        {QStringLiteral("a b"), QStringLiteral("-c")}, 40, &clock));
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.log.contains(QStringLiteral("args:a b -c")), qPrintable(run.log));
        QVERIFY(run.log.contains(QStringLiteral("device is locked")));
        QCOMPARE(scripts.leftOver(), QStringList());
        // The time-out guard lets go of its sleep from the event loop, once the run has ended.
        QTRY_COMPARE(clock.sleeping(), 0);
    }

    void toolThatCannotStartFailsWithItsPath()
    {
        ScriptFolder scripts;
        ManualClock clock;
        const auto failure = failureOf(DeviceToolRunner::execute(QStringLiteral("absent"), {}, 40, &clock));
        QVERIFY2(failure.startsWith(
                     QStringLiteral("Could not start %1: ").arg(DeviceToolRunner::toolPath(QStringLiteral("absent")))),
                 qPrintable(failure));
        QVERIFY(failure.endsWith(u'.'));
        QVERIFY(failure != DeviceToolRunner::genericFailure());
        QCOMPARE(scripts.leftOver(), QStringList());
    }

    void endsAToolThatOutlivesItsTimeOut()
    {
        ScriptFolder scripts;
        scripts.add(QStringLiteral("hang"), "exec sleep 600");
        ManualClock clock;
        const auto run = startTask(DeviceToolRunner::execute(QStringLiteral("hang"), {}, 5, &clock));
        QTRY_COMPARE(clock.sleeping(), 1);
        clock.advance(14s);
        QTest::qWait(50);
        QVERIFY(!run->finished);
        clock.advance(1s);
        QTRY_VERIFY(run->finished);
        QCOMPARE(run->failureText(), DeviceToolRunner::genericFailure());
        QCOMPARE(scripts.leftOver(), QStringList());
    }

    void refusesWirelessIdentifiersBeforeRunningATool_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("UDID") << "00008110-001A2B3C4D5E6F70" << true;
        QTest::newRow("8 characters") << "abcdEF12" << true;
        QTest::newRow("80 characters") << QString(80, u'a') << true;
        QTest::newRow("7 characters") << "abcdEF1" << false;
        QTest::newRow("81 characters") << QString(81, u'a') << false;
        QTest::newRow("space") << "00008110 001A2B3C" << false;
        QTest::newRow("underscore") << "00008110_001A2B3C" << false;
        QTest::newRow("colon") << "00008110:001A2B3C" << false;
        QTest::newRow("reads as an option") << "--debug-all" << false;
        QTest::newRow("line break") << "00008110001A2B3C\n" << false;
    }
    void refusesWirelessIdentifiersBeforeRunningATool()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, accepted);
        QCOMPARE(DeviceToolRunner::isWirelessIdentifier(identifier), accepted);
        if (accepted)
            return;
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{standInDevice(identifier, "Phone", true)}}});
        ManualClock clock;
        DeviceTools deviceTools(&clock);
        QCOMPARE(failureOf(deviceTools.enableWireless(identifier)),
                 QStringLiteral("Refresh the devices list to get a valid device identifier for Wi-Fi setup."));
        QCOMPARE(tools.calls(), QList<QStringList>());
    }

    void wirelessSetUpEnablesThenChecks()
    {
        const auto udid = QStringLiteral("00008110-001A2B3C4D5E6F70");
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{standInDevice(udid, "Phone", true)}}});
        ManualClock clock;
        DeviceTools deviceTools(&clock);
        wait(deviceTools.enableWireless(udid));
        QCOMPARE(tools.calls(), (QList<QStringList>{{"quillmar-device-wifi", "enable", udid},
                                                    {"quillmar-device-wifi", "check", udid}}));
        QVERIFY(tools.fixture()["devices"].toArray()[0].toObject()["wifi"].toBool());

        // A phone that is gone: the check's words are no row of the table.
        QCOMPARE(failureOf(deviceTools.enableWireless(QStringLiteral("00008110-FFFFFFFFFFFFFFFF"))),
                 DeviceToolRunner::genericFailure());
    }
};

QUILLMAR_TEST(DeviceToolRunnerTest)
#include "DeviceToolRunnerTest.moc"
