#include "BridgeClient/Remote.h"
#include "Core/Json.h"
#include "Fleet/BridgeFleet.h"
#include "IOSInstalls/HostInstallLinks.h"
#include "IOSInstalls/IOSAppsAcrossMachines.h"
#include "IOSInstalls/IOSAppsLibrary.h"
#include "IOSInstalls/InstallLinkPublisher.h"
#include "IOSInstalls/OtherIOSInstallerModel.h"
#include "IOSInstalls/QuillmarInstallLinks.h"
#include "Projects/ProjectsState.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "StandInBridge.h"
#include "StandInClient.h"
#include "StandInDeviceTools.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString udid = QStringLiteral("00008110-001A2B3C4D5E6F70");

struct Build
{
    QString path;
    QString bundle;
    QString version;
    QString build;
};

// Signed device builds (one certificate authority for all of them) with their code signature, made by
// tests/support/signed_ipa.py. Returns the tool's output when it fails, empty otherwise.
QString makeIPAs(const QString &work, const QList<Build> &builds)
{
    QJsonArray list;
    for (const auto &each : builds)
        list.append(QJsonObject{{"path", each.path}, {"bundle", each.bundle}, {"version", each.version},
                                {"build", each.build}});
    const auto script = QStringLiteral(
        "import json, os, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import signed_ipa\n"
        "authority = signed_ipa.Authority(os.path.join(sys.argv[2], 'authority'))\n"
        "for each in json.loads(sys.argv[3]):\n"
        "    os.makedirs(os.path.dirname(each['path']), exist_ok=True)\n"
        "    signed_ipa.make_ipa(each['path'], authority, [sys.argv[4]], build=each['build'],\n"
        "                        version=each['version'], bundle_identifier=each['bundle'],\n"
        "                        extra_entries=[('Payload/Quillmar.app/_CodeSignature/CodeResources', b'sig')])\n");
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral(QUILLMAR_PYTHON),
                 {QStringLiteral("-c"), script, QStringLiteral(QUILLMAR_BRIDGE_DIR "/../../tests/support"), work,
                  QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)), udid});
    if (!python.waitForFinished(TestWait::hang) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return QStringLiteral("signed_ipa failed: ") + QString::fromUtf8(python.readAll());
    return {};
}

// A page fetched as a phone's browser would: no bearer token, no pairing.
std::pair<int, QByteArray> fetchWithoutToken(const QUrl &url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, TestWait::hang))
        return {0, {}};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

QJsonObject createProject(Remote &client, const QString &name)
{
    return wait(client.request(QStringLiteral("/projects"), QJsonObject{{"name", name}, {"group", ""}}));
}

QList<BuildArtifact> catalogue(Remote &client, const QString &projectID)
{
    QList<BuildArtifact> artifacts;
    const auto reply = wait(client.request(QStringLiteral("/downloads/catalog?project=") + projectID));
    for (const auto &entry : jsonObjects(reply, u"artifacts"))
        artifacts.append(BuildArtifact::fromJson(entry));
    return artifacts;
}

std::optional<QJsonObject> rowWithID(const JsonRowsModel &rows, const QString &id)
{
    for (const auto &row : rows.rowValues()) {
        if (row.value(QStringLiteral("id")).toString() == id)
            return row;
    }
    return std::nullopt;
}

// Holds the bridges it starts at each step of a publication until the test opens that step's gate.
class PublishGate
{
public:
    PublishGate() { qputenv("QUILLMAR_IOS_PUBLISH_GATE", m_folder.path().toUtf8()); }
    ~PublishGate() { qunsetenv("QUILLMAR_IOS_PUBLISH_GATE"); }
    // The bridge started since; later ones are not held.
    void started() { qunsetenv("QUILLMAR_IOS_PUBLISH_GATE"); }
    void open(const QString &step)
    {
        QFile file(m_folder.filePath(step));
        file.open(QIODevice::WriteOnly);
    }

private:
    QTemporaryDir m_folder;
};
} // namespace

// The iOS models against real stand-in bridges: links published and revoked, apps across two computers,
// and an install on a device attached to the bridge's computer.
class IOSEndToEndTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    QTemporaryDir m_work;

    std::unique_ptr<Remote> connectedClient(const QString &profile, const StandInBridge &bridge)
    {
        auto client = standInClient(profile, bridge);
        if (!QTest::qWaitFor([&] { return client->connected(); }, TestWait::hang))
            return nullptr;
        return client;
    }

private Q_SLOTS:
    void init()
    {
        if (!StandInBridge::isAvailable())
            QSKIP("The stand-in bridge (resources/Bridge/launch_bridge.py) is not in this tree.");
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed; the signed test builds need it.");
        TestEnvironment::current()->renew();
    }

    void aCompanionLinkIsPublishedOpenedWithoutATokenAndRevoked()
    {
        PublishGate gate;
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        gate.started();
        auto client = connectedClient(QStringLiteral("p"), bridge);
        QVERIFY(client);
        const auto created = createProject(*client, QStringLiteral("Quillmar"));
        const auto root = created.value("path").toString();
        QVERIFY(root.endsWith(QStringLiteral("/Quillmar")));
        const auto made = makeIPAs(m_work.path(), {{root + QStringLiteral("/dist/Quillmar.ipa"),
                                                     QStringLiteral("com.brennock.Quillmar"), "1.4", "41"}});
        QVERIFY2(made.isEmpty(), qPrintable(made));

        wait(client->projects().loadProjects());
        QuillmarInstallLinks project(client.get());
        wait(project.loadArtifacts());
        QCOMPARE(project.projectID(), created.value("id").toString());
        InstallLinkPublisher publisher(client.get());
        publisher.setProjectID(project.projectID());
        publisher.setArtifacts(project.artifacts());
        QCOMPARE(publisher.eligibleArtifacts().size(), 1);
        publisher.setSelected(publisher.eligibleArtifacts().first().id);
        QVERIFY(publisher.canPublish());
        wait(publisher.publish());
        QVERIFY2(publisher.message().startsWith(QStringLiteral("Export requested on ")), qPrintable(publisher.message()));

        // The list follows the publication through each of its steps.
        HostInstallLinks links(client.get(), InstallLinkFilter{}, &m_clock);
        wait(links.refresh());
        QCOMPARE(links.rows()->rowCount(), 1);
        const auto id = links.rows()->rowValues().first().value("id").toString();
        const auto statusOf = [&] {
            wait(links.refresh());
            return rowWithID(*links.rows(), id).value_or(QJsonObject()).value("status").toString();
        };
        QCOMPARE(statusOf(), QStringLiteral("exporting"));
        QCOMPARE(rowWithID(*links.rows(), id)->value("message").toString(), QStringLiteral("Exporting the build\u2026"));
        QVERIFY(!HostInstallLinks::hasLinkBlock(*rowWithID(*links.rows(), id)));
        gate.open(QStringLiteral("exporting"));
        QTRY_COMPARE(statusOf(), QStringLiteral("validating"));
        gate.open(QStringLiteral("validating"));
        QTRY_COMPARE(statusOf(), QStringLiteral("ready"));
        const auto release = *rowWithID(*links.rows(), id);
        QCOMPARE(release.value("bundleIdentifier").toString(), QStringLiteral("com.brennock.Quillmar"));
        QCOMPARE(release.value("build").toString(), QStringLiteral("41"));
        QVERIFY(HostInstallLinks::hasLinkBlock(release));
        const auto url = HostInstallLinks::installerURL(release);
        QVERIFY(url.has_value());
        QVERIFY(url->toString().startsWith(client->endpoint() + QStringLiteral("/ios/install/")));

        const auto [status, page] = fetchWithoutToken(*url);
        QCOMPARE(status, 200);
        QVERIFY(page.contains("itms-services://"));
        const auto [manifestStatus, manifest] = fetchWithoutToken(QUrl(url->toString() + "/manifest.plist"));
        QCOMPARE(manifestStatus, 200);
        QVERIFY(manifest.contains("com.brennock.Quillmar"));

        wait(links.revoke(id));
        QVERIFY2(!rowWithID(*links.rows(), id), qPrintable(links.message()));
        QCOMPARE(fetchWithoutToken(*url).first, 404);
        QCOMPARE(fetchWithoutToken(QUrl(url->toString() + "/app.ipa")).first, 404);
    }

    void anAppOnTwoComputersShowsOnceUnderItsNewestCopy()
    {
        StandInBridge first, second;
        QVERIFY2(first.start(), qPrintable(first.output()));
        QVERIFY2(second.start(), qPrintable(second.output()));
        BridgeFleet fleet;
        fleet.addProfile();
        QCOMPARE(fleet.profiles().size(), 2);
        const auto firstID = fleet.profiles().at(0).id, secondID = fleet.profiles().at(1).id;
        const std::pair<QString, const StandInBridge *> machines[] = {{firstID, &first}, {secondID, &second}};
        const QString versions[] = {QStringLiteral("1.9"), QStringLiteral("1.10")};
        QList<Build> builds;
        for (int index = 0; index < 2; ++index) {
            auto *client = fleet.session(machines[index].first);
            QVERIFY(client);
            client->connectionDelay = [](int) { return 0.2; };
            client->setEndpoint(machines[index].second->endpoint());
            client->setToken(machines[index].second->token());
            startConnecting(client);
            QTRY_VERIFY(client->connected());
            // Both bridges run as this user, with one projects folder: each project is named for its machine.
            const auto root =
                createProject(*client, QStringLiteral("Photos %1").arg(index + 1)).value("path").toString();
            builds.append({root + QStringLiteral("/dist/Photos.ipa"), QStringLiteral("com.example.Photos"),
                           versions[index], QStringLiteral("7")});
        }
        const auto made = makeIPAs(m_work.path(), builds);
        QVERIFY2(made.isEmpty(), qPrintable(made));

        IOSAppsAcrossMachines across(&fleet, &m_clock);
        for (const auto &[profileID, bridge] : machines) {
            auto *library = across.library(profileID);
            QVERIFY(library);
            wait(library->scan(true));
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             wait(library->scan(false));
                             return !library->scanning() && library->apps()->rowCount() == 1;
                         },
                         TestWait::hang),
                     qPrintable(library->message()));
        }
        const auto merged = across.newestCopies();
        QCOMPARE(merged.value(firstID), QSet<QString>());
        QCOMPARE(merged.value(secondID).size(), 1);
        QCOMPARE(across.library(firstID)->visibleAppList(), QList<QJsonObject>());
        const auto shown = across.library(secondID)->visibleAppList();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().value("version").toString(), QStringLiteral("1.10"));
        QCOMPARE(shown.first().value("bundleIdentifier").toString(), QStringLiteral("com.example.Photos"));
    }

    void aProjectBuildIsInstalledOnTheBridgesDevice()
    {
        StandInDeviceTools tools(QJsonObject{{"devices", QJsonArray{standInDevice(udid, "Ada's iPhone", true)}}});
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        auto client = connectedClient(QStringLiteral("p"), bridge);
        QVERIFY(client);
        const auto created = createProject(*client, QStringLiteral("Photos"));
        const auto made = makeIPAs(m_work.path(), {{created.value("path").toString() + "/dist/Photos.ipa",
                                                     QStringLiteral("com.example.Photos"), "2.0", "20"}});
        QVERIFY2(made.isEmpty(), qPrintable(made));

        OtherIOSInstallerModel installer(client.get(), &m_clock);
        installer.setProjectID(created.value("id").toString());
        installer.setArtifacts(catalogue(*client, installer.projectID()));
        QCOMPARE(installer.installableArtifacts().size(), 1);
        installer.setSelectedBuild(installer.installableArtifacts().first().id);
        wait(installer.refresh());
        QCOMPARE(installer.devices().size(), 1);
        QCOMPARE(installer.selectedDevice(), udid);
        QVERIFY(installer.canInstall());
        wait(installer.submitInstall());
        QVERIFY(!installer.message().isEmpty());
        const auto jobID = installer.requestID();
        QVERIFY(rowWithID(*installer.jobs(), jobID));

        // The section shown again: its poll finds the stored request and follows it on the clock.
        OtherIOSInstallerModel shown(client.get(), &m_clock);
        shown.setProjectID(installer.projectID());
        shown.startPolling();
        const auto job = [&] { return rowWithID(*shown.jobs(), jobID).value_or(QJsonObject()); };
        QTRY_VERIFY(!job().isEmpty());
        QTRY_COMPARE((m_clock.advance(OtherIOSInstallerModel::pollInterval), job().value("status").toString()),
                     QStringLiteral("done"));
        shown.stopPolling();
        // The job's own sentence stands in the status line. The test build names no display name, so its
        // bundle identifier and file name stand for it.
        const auto done = QStringLiteral("Installed com.example.Photos 2.0 (build 20) on Ada's iPhone.");
        QCOMPARE(job().value("message").toString(), done);
        QCOMPARE(shown.message(), done);
        QCOMPARE(OtherIOSInstallerModel::jobTitle(job()), QStringLiteral("Photos.ipa \u00b7 2.0 \u00b7 Build 20"));
        QCOMPARE(tools.toolsRun().count(QStringLiteral("ideviceinstaller")), 3); // list, install, list
    }
};

QUILLMAR_TEST(IOSEndToEndTest)
#include "IOSEndToEndTest.moc"
