#include "IOSInstalls/OtherIOSInstallerModel.h"

#include "IOSBridgeFixtures.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QTest>

using namespace IOSBridgeTest;
using namespace std::chrono_literals;

namespace {
QJsonObject device(const QString &id, bool connected)
{
    return {{"id", id}, {"name", id.toUpper()}, {"connected", connected}};
}

QJsonObject job(const QString &id, const QString &status, const QString &deviceID = QStringLiteral("d1"),
                const QString &message = {})
{
    return {{"id", id}, {"name", "Photos"}, {"version", "1.2"}, {"build", "7"}, {"status", status},
            {"device", deviceID}, {"message", message.isEmpty() ? status : message}};
}

FakeBridge::Reply devicesReply(const QList<QJsonObject> &devices)
{
    return FakeBridge::Reply::json({{"devices", arrayOf(devices)}});
}

FakeBridge::Reply jobsReply(const QList<QJsonObject> &jobs)
{
    return FakeBridge::Reply::json({{"jobs", arrayOf(jobs)}});
}
} // namespace

class OtherIOSInstallerTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

    std::unique_ptr<OtherIOSInstallerModel> installer()
    {
        auto model = std::make_unique<OtherIOSInstallerModel>(remote.get(), clock.get());
        model->setProjectID(QStringLiteral("proj"));
        model->setArtifacts({iosBuild("photos", "com.example.Photos")});
        return model;
    }

private Q_SLOTS:
    void init()
    {
        start();
        clock = std::make_unique<ManualClock>();
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"build", "62"}}));
        bridge->route("GET", QStringLiteral("/ios/devices"), devicesReply({device("d1", true)}));
        bridge->route("GET", QStringLiteral("/ios/installs"), jobsReply({}));
    }

    void cleanup() { stop(); }

    void installableArtifactsAndLabels()
    {
        auto model = installer();
        model->setArtifacts({iosBuild("companion", "com.brennock.Quillmar"),
                             iosBuild("client", "com.brennock.Quillmar.Client"),
                             iosBuild("simulator", "com.example.Sim", false),
                             iosBuild("folder", "com.example.Folder", true, QStringLiteral("ios-app")),
                             iosBuild("desktop", "com.example.Mac", true, QStringLiteral("mac")),
                             iosBuild("photos", "com.example.Photos")});
        QStringList ids;
        for (const auto &each : model->installableArtifacts())
            ids.append(each.id);
        // Only the first companion identifier has its own installer.
        QCOMPARE(ids, (QStringList{"client", "folder", "photos"}));
        QCOMPARE(OtherIOSInstallerModel::artifactLabel(iosBuild("photos", "x")),
                 QStringLiteral("photos \u00b7 2.1 (57) \u00b7 Builds/photos.ipa"));
        QCOMPARE(OtherIOSInstallerModel::deviceLabel(device("d1", false)), QStringLiteral("D1 \u2014 not connected"));
        QCOMPARE(OtherIOSInstallerModel::deviceLabel(QJsonObject{{"name", "Pad"}, {"connected", "true"}}),
                 QStringLiteral("Pad \u2014 not connected"));
        QCOMPARE(OtherIOSInstallerModel::jobTitle(job("j", "done")), QStringLiteral("Photos \u00b7 1.2 \u00b7 Build 7"));
        QCOMPARE(model->introduction(),
                 QStringLiteral("Installs using devices paired with the selected bridge\u2019s computer. The device "
                                "tools, Developer Mode and a build signed for the device are required."));
    }

    void gates_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<bool>("supported");
        QTest::newRow("42") << QJsonObject{{"build", "42"}} << false;
        QTest::newRow("letters") << QJsonObject{{"build", "43b"}} << false;
        QTest::newRow("missing") << QJsonObject{} << false;
        QTest::newRow("number, not text") << QJsonObject{{"build", 60}} << false;
        QTest::newRow("43") << QJsonObject{{"build", "43"}} << true;
    }

    void gates()
    {
        QFETCH(QJsonObject, health);
        QFETCH(bool, supported);
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(health));
        auto model = installer();
        model->startPolling();
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(bridge->count(QStringLiteral("/health")), 1);
        QCOMPARE(remote->bridgeBuild(), health.value("build").toString());
        QCOMPARE(model->isSupported(), supported);
        QCOMPARE(bridge->count(QStringLiteral("/ios/devices")), supported ? 1 : 0);
        QCOMPARE(model->canRefresh(), supported);
        clock->advance(3s);
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(bridge->count(QStringLiteral("/ios/installs")), supported ? 2 : 0);
        model->setSelectedBuild(QStringLiteral("photos"));
        QCOMPARE(model->canInstall(), supported);
    }

    void deviceChoiceAfterRefresh()
    {
        auto model = installer();
        bridge->route("GET", QStringLiteral("/ios/devices"), devicesReply({device("d0", false), device("d1", true)}));
        wait(model->refresh());
        QCOMPARE(model->selectedDevice(), QStringLiteral("d1"));
        model->setSelectedDevice(QStringLiteral("d0"));
        wait(model->refresh());
        QCOMPARE(model->selectedDevice(), QStringLiteral("d0"));
        bridge->route("GET", QStringLiteral("/ios/devices"), devicesReply({device("d2", false), device("d3", false)}));
        wait(model->refresh());
        QCOMPARE(model->selectedDevice(), QStringLiteral("d2"));
        bridge->route("GET", QStringLiteral("/ios/devices"), devicesReply({}));
        wait(model->refresh());
        QCOMPARE(model->selectedDevice(), QString());
        // A failure keeps the devices and shows the bridge's sentence.
        bridge->route("GET", QStringLiteral("/ios/devices"), FakeBridge::Reply::error(503, "Device tools are busy."));
        wait(model->refresh());
        QCOMPARE(model->message(), QStringLiteral("Device tools are busy."));
        QVERIFY(!model->loading());
    }

    void resetsSwitchOffReplacing()
    {
        auto model = installer();
        model->setArtifacts({iosBuild("photos", "a"), iosBuild("notes", "b")});
        model->setSelectedBuild(QStringLiteral("photos"));
        model->setSelectedDevice(QStringLiteral("d1"));
        const QList<std::function<void()>> changes{
            [&] { model->setSelectedBuild(QStringLiteral("notes")); },
            [&] { model->setSelectedDevice(QStringLiteral("d2")); },
            [&] { model->setProjectID(QStringLiteral("other")); },
        };
        for (const auto &change : changes) {
            model->setAllowReplace(true);
            change();
            QVERIFY(!model->allowReplace());
        }
        QCOMPARE(model->selectedBuild(), QString());
        model->setSelectedBuild(QStringLiteral("notes"));
        model->setArtifacts({iosBuild("notes", "b"), iosBuild("more", "c")});
        QCOMPARE(model->selectedBuild(), QStringLiteral("notes"));
        model->setArtifacts({iosBuild("more", "c")});
        QCOMPARE(model->selectedBuild(), QString());
    }

    void submitStoresIdFirstSendsOnceAndFollowsItsJob()
    {
        auto model = installer();
        wait(model->refresh());
        model->setSelectedBuild(QStringLiteral("photos"));
        model->setAllowReplace(true);
        QString storedWhenSent;
        auto reply = FakeBridge::Reply::json({{"message", "Queued."}});
        reply.hold = true;
        bridge->route("POST", QStringLiteral("/ios/installs"), [&](const FakeBridge::Request &) {
            storedWhenSent = UserDefaults::standard().string("project-ios-install-p").value_or(QString());
            return reply;
        });
        auto first = startTask(model->submitInstall());
        auto second = startTask(model->submitInstall());
        QTRY_COMPARE(bridge->heldCount(), 1);
        QVERIFY(!model->canInstall());
        const auto body = bridge->requests(QStringLiteral("/ios/installs")).last().json();
        QCOMPARE(body.keys(), (QStringList{"allowReplace", "artifact", "device", "id", "project"}));
        QCOMPARE(body.value("allowReplace").toBool(), true);
        QCOMPARE(body.value("artifact").toString(), QStringLiteral("photos"));
        QCOMPARE(body.value("device").toString(), QStringLiteral("d1"));
        QCOMPARE(body.value("project").toString(), QStringLiteral("proj"));
        const auto id = body.value("id").toString();
        QCOMPARE(id, id.toLower());
        QCOMPARE(id.size(), 36);
        QCOMPARE(storedWhenSent, id);
        bridge->route("GET", QStringLiteral("/ios/installs"), jobsReply({job(id, "installing", "d1", "Installing…")}));
        bridge->release();
        QTRY_VERIFY(first->finished && second->finished);
        int posts = 0;
        for (const auto &each : bridge->requests(QStringLiteral("/ios/installs")))
            posts += each.method == "POST";
        QCOMPARE(posts, 1);
        // The own job's message replaces the reply's, and a busy device takes no second install.
        QCOMPARE(model->message(), QStringLiteral("Installing…"));
        QVERIFY(model->selectedDeviceBusy());
        QVERIFY(!model->canInstall());

        // A restarted section finds its request again.
        auto again = installer();
        again->startPolling();
        QTRY_COMPARE(again->message(), QStringLiteral("Installing…"));
    }

    void failuresAndInterruptedReads()
    {
        auto model = installer();
        wait(model->refresh());
        model->setSelectedBuild(QStringLiteral("photos"));
        bridge->route("POST", QStringLiteral("/ios/installs"), FakeBridge::Reply::error(409, "Same build installed."));
        bridge->route("GET", QStringLiteral("/ios/installs"), jobsReply({job("other", "preparing")}));
        wait(model->submitInstall());
        QCOMPARE(model->message(), QStringLiteral("Install request was not confirmed. Refresh status before retrying. "
                                                  "Same build installed."));
        QVERIFY(!model->submitting());
        bridge->route("GET", QStringLiteral("/ios/installs"), FakeBridge::Reply::error(500, "gone"));
        wait(model->loadJobs());
        QCOMPARE(model->message(),
                 QStringLiteral("Connection interrupted. Installation may still be running on the computer. Refresh "
                                "its status before starting another install."));
        QCOMPARE(model->jobs()->rowCount(), 1);
        // Without an active job a failed read is silent.
        auto quiet = installer();
        bridge->route("GET", QStringLiteral("/ios/installs"), jobsReply({job("other", "failed")}));
        wait(quiet->loadJobs());
        bridge->route("GET", QStringLiteral("/ios/installs"), FakeBridge::Reply::error(500, "gone"));
        wait(quiet->loadJobs());
        QCOMPARE(quiet->message(), QString());
        QCOMPARE(quiet->jobs()->rowCount(), 1);
    }
};

QUILLMAR_TEST(OtherIOSInstallerTest)
#include "OtherIOSInstallerTest.moc"
