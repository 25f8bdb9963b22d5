#include "IOSInstalls/HostInstallLinks.h"
#include "IOSInstalls/InstallLinkPublisher.h"
#include "IOSInstalls/InstallLinksBus.h"
#include "IOSInstalls/QuillmarInstallLinks.h"

#include "Core/Json.h"
#include "IOSBridgeFixtures.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "Projects/ProjectsState.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace IOSBridgeTest;
using namespace std::chrono_literals;

namespace {
QJsonObject release(const QString &id, const QString &bundle = QStringLiteral("com.brennock.Quillmar"),
                    const QString &status = QStringLiteral("ready"), double expires = 1900000000)
{
    return {{"id", id},
            {"name", "Quillmar"},
            {"version", "2.1"},
            {"build", "57"},
            {"bundleIdentifier", bundle},
            {"project", "/src/Quillmar"},
            {"status", status},
            {"message", "Ready to install."},
            {"url", QStringLiteral("https://host.example/ios/install/") + id},
            {"expires", expires},
            {"registeredDevices", 3}};
}

FakeBridge::Reply releasesReply(const QList<QJsonObject> &releases)
{
    return FakeBridge::Reply::json({{"releases", arrayOf(releases)}});
}

QStringList idsOf(const QList<QJsonObject> &objects)
{
    QStringList ids;
    for (const auto &each : objects)
        ids.append(each.value("id").toString());
    return ids;
}
} // namespace

class InstallLinksTest : public QObject, ConnectedFakeClient
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;

private Q_SLOTS:
    void init()
    {
        start();
        clock = std::make_unique<ManualClock>();
        remote->setBridgeBuild(QStringLiteral("62"));
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"build", "56"}}));
        bridge->route("GET", QStringLiteral("/ios/distribution"), releasesReply({release("r1")}));
    }

    void cleanup() { stop(); }

    void eligibleArtifacts()
    {
        InstallLinkPublisher publisher(remote.get());
        publisher.setArtifacts({iosBuild("client-sim", "com.brennock.Quillmar.Client", false),
                                iosBuild("client", "com.brennock.Quillmar.Client"),
                                iosBuild("other", "com.example.Photos"),
                                iosBuild("desktop", "com.brennock.Quillmar", true, QStringLiteral("mac")),
                                iosBuild("folder", "com.brennock.Quillmar", true, QStringLiteral("ios-app"))});
        QStringList ids;
        for (const auto &each : publisher.eligibleArtifacts())
            ids.append(each.id);
        QCOMPARE(ids, (QStringList{"client", "folder"}));
        // The selection follows the project and the catalogue.
        publisher.setProjectID(QStringLiteral("q"));
        publisher.setSelected(QStringLiteral("desktop"));
        publisher.setArtifacts({iosBuild("desktop", "x", true, QStringLiteral("mac"))});
        QCOMPARE(publisher.selected(), QStringLiteral("desktop"));
        publisher.setArtifacts({});
        QCOMPARE(publisher.selected(), QString());
        publisher.setArtifacts({iosBuild("client", "com.brennock.Quillmar.Client")});
        publisher.setSelected(QStringLiteral("client"));
        publisher.setProjectID(QStringLiteral("other"));
        QCOMPARE(publisher.selected(), QString());
    }

    void publishGatesAndBodies_data()
    {
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("posted");
        const auto update = QStringLiteral("Update this computer\u2019s bridge to build 56 to create and manage "
                                           "installation links.");
        const auto accepted = QStringLiteral("Export requested on Studio. Its progress appears below and continues "
                                             "if you close Quillmar.");
        const auto refused = QStringLiteral("Publication was not confirmed. Refresh the link list before trying "
                                            "again. No signing identity.");
        QTest::newRow("56") << QJsonObject{{"build", "56"}} << 200 << accepted << true;
        QTest::newRow("55") << QJsonObject{{"build", "55"}} << 200 << update << false;
        QTest::newRow("letters") << QJsonObject{{"build", "5x6"}} << 200 << update << false;
        QTest::newRow("missing") << QJsonObject{} << 200 << update << false;
        QTest::newRow("409") << QJsonObject{{"build", "60"}}
                             << 409 << refused
                             << false;
    }

    void publishGatesAndBodies()
    {
        QFETCH(QJsonObject, health);
        QFETCH(int, status);
        const auto reply = status == 200 ? FakeBridge::Reply::json({})
                                         : FakeBridge::Reply::error(status, QStringLiteral("No signing identity."));
        QFETCH(QString, message);
        QFETCH(bool, posted);
        remote->setMachineName(QStringLiteral("Studio"));
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(health));
        bridge->route("POST", QStringLiteral("/ios/distribution"), reply);
        InstallLinkPublisher publisher(remote.get());
        publisher.setProjectID(QStringLiteral("q"));
        publisher.setArtifacts({iosBuild("client", "com.brennock.Quillmar.Client")});
        publisher.setSelected(QStringLiteral("client"));
        QSignalSpy notices(&InstallLinksBus::instance(), &InstallLinksBus::linksChanged);
        QVERIFY(publisher.canPublish());
        wait(publisher.publish());
        QCOMPARE(publisher.message(), message);
        QVERIFY(!publisher.working());
        QCOMPARE(remote->bridgeBuild(), health.value("build").toString());
        QCOMPARE(notices.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(notices.first().first().toString(), QStringLiteral("p"));
            const auto body = bridge->requests(QStringLiteral("/ios/distribution")).last().json();
            QCOMPARE(body.value("action").toString(), QStringLiteral("publish"));
            QCOMPARE(body.value("project").toString(), QStringLiteral("q"));
            QCOMPARE(body.value("artifact").toString(), QStringLiteral("client"));
            QCOMPARE(body.value("baseURL").toString(), remote->endpoint());
            const auto firstID = body.value("id").toString();
            wait(publisher.publish());
            QVERIFY(bridge->requests(QStringLiteral("/ios/distribution")).last().json().value("id") != firstID);
            QCOMPARE(publisher.selected(), QStringLiteral("client"));
        }
    }

    void visibleRowsFilters()
    {
        const QList<QJsonObject> rows{release("q1"), release("q2", "com.brennock.Quillmar.Client"),
                                      release("o1", "com.example.Photos"),
                                      [] {
                                          auto r = release("o2", "com.example.Photos");
                                          r["project"] = "folder:/src/Quillmar";
                                          return r;
                                      }()};
        const auto pass = [&](const InstallLinkFilter &filter) {
            QStringList ids;
            for (const auto &each : rows) {
                if (filter.accepts(each))
                    ids.append(each.value("id").toString());
            }
            return ids;
        };
        QCOMPARE(pass({}), (QStringList{"q1", "q2"}));
        QCOMPARE(pass({false, {}, {}, {}, {}}), (QStringList{"o1", "o2"}));
        QCOMPARE(pass({false, "com.brennock.Quillmar", {}, {}, {}}), QStringList());
        // Only the filter value loses its "folder:".
        QCOMPARE(pass({false, {}, "folder:/src/Quillmar", {}, {}}), QStringList{"o1"});
        QCOMPARE(pass({true, {}, {}, "2.1", "58"}), QStringList());
        QCOMPARE(pass({true, "com.brennock.Quillmar", {}, "2.1", "57"}), QStringList{"q1"});
    }

    void linkBlockAndUrlRules_data()
    {
        QTest::addColumn<QJsonObject>("release");
        QTest::addColumn<bool>("block");
        auto with = [](const char *key, const QJsonValue &value) {
            auto r = release("r");
            r[QLatin1String(key)] = value;
            return r;
        };
        QTest::newRow("https") << release("r") << true;
        QTest::newRow("loopback http") << with("url", "http://127.0.0.1:8765/ios/install/t") << true;
        QTest::newRow("localhost http") << with("url", "http://localhost:8765/ios/install/t") << true;
        QTest::newRow("remote http") << with("url", "http://host.example/ios/install/t") << false;
        QTest::newRow("file") << with("url", "file:///etc/passwd") << false;
        QTest::newRow("custom scheme") << with("url", "itms-services://?action=download") << false;
        QTest::newRow("user in address") << with("url", "https://me@host.example/x") << false;
        QTest::newRow("empty") << with("url", "") << false;
        QTest::newRow("expires as text") << with("expires", "1900000000") << false;
        QTest::newRow("exporting") << with("status", "exporting") << false;
    }

    void linkBlockAndUrlRules()
    {
        QFETCH(QJsonObject, release);
        QFETCH(bool, block);
        QCOMPARE(HostInstallLinks::hasLinkBlock(release), block);
    }

    void linesAndExpiry()
    {
        HostInstallLinks links(remote.get(), {}, clock.get());
        auto counted = release("r", "com.brennock.Quillmar", "ready", 1741942800); // 2025-03-14 09:00 UTC
        counted["registeredDevices"] = 1234;
        QVERIFY(HostInstallLinks::expiryLine(counted).endsWith(QStringLiteral(" \u00b7 1234 registered devices")));
        counted.remove("registeredDevices");
        QVERIFY(HostInstallLinks::expiryLine(counted).endsWith(QStringLiteral(" \u00b7 0 registered devices")));
        QVERIFY(links.isExpired(counted));
        counted["expires"] = 1741942860.5;
        QVERIFY(!links.isExpired(counted));
        QCOMPARE(HostInstallLinks::shareSubject(counted), QStringLiteral("Install Quillmar"));
        QCOMPARE(HostInstallLinks::shareMessage(counted),
                 QStringLiteral("Version 2.1 \u00b7 Build 57. Open in Safari on the iPhone with Tailscale connected."));
        // The minute ticker redraws the rows so that a link that ran out loses its controls.
        links.rows()->setObjects({counted});
        QSignalSpy redraws(links.rows(), &QAbstractItemModel::dataChanged);
        links.startWatching();
        clock->advance(2min);
        QTRY_VERIFY(!redraws.isEmpty());
        QVERIFY(links.isExpired(counted));
    }

    void refreshSavesAndKeepsOnFailure()
    {
        HostInstallLinks links(remote.get(), {}, clock.get());
        wait(links.refresh());
        QCOMPARE(idsOf(links.visibleReleases()), QStringList{"r1"});
        const auto saved = UserDefaults::standard().data("ios-install-links-p").value_or(QByteArray());
        QCOMPARE(QJsonDocument::fromJson(saved).array(), arrayOf({release("r1")}));

        bridge->route("GET", QStringLiteral("/ios/distribution"), FakeBridge::Reply::error(500, "Disk full."));
        wait(links.refresh());
        QCOMPARE(links.message(),
                 QStringLiteral("Could not refresh. Saved links may have expired or been revoked. Disk full."));
        QCOMPARE(idsOf(links.visibleReleases()), QStringList{"r1"});
        QCOMPARE(UserDefaults::standard().data("ios-install-links-p").value_or(QByteArray()), saved);

        remote->setBridgeBuild(QStringLiteral("55"));
        wait(links.refresh());
        QCOMPARE(links.message(), QStringLiteral("Bridge build 56 is required for installation links."));

        // A reply without releases empties the list and the saved copy, and clears the message.
        remote->setBridgeBuild(QStringLiteral("56"));
        bridge->route("GET", QStringLiteral("/ios/distribution"), FakeBridge::Reply::json({}));
        wait(links.refresh());
        QCOMPARE(links.message(), QString());
        QCOMPARE(links.rows()->rowCount(), 0);
        QCOMPARE(UserDefaults::standard().data("ios-install-links-p").value_or(QByteArray()), QByteArray("[]"));
    }

    void offlineListUsesSavedCopy()
    {
        UserDefaults::standard().setData("ios-install-links-p",
                                         QJsonDocument(arrayOf({release("saved")})).toJson(QJsonDocument::Compact));
        setConnected(*remote, false);
        HostInstallLinks links(remote.get(), {}, clock.get());
        links.startWatching();
        QTRY_COMPARE(clock->sleeping(), 1);
        QCOMPARE(idsOf(links.visibleReleases()), QStringList{"saved"});
        QCOMPARE(bridge->count(QStringLiteral("/ios/distribution")), 0);
        QVERIFY(!links.canRefresh());
        // A saved copy of another shape is ignored.
        UserDefaults::standard().setData("ios-install-links-p", "{\"releases\": []}");
        HostInstallLinks other(remote.get(), {}, clock.get());
        other.loadSavedLinks();
        QCOMPARE(other.rows()->rowCount(), 0);
    }

    void noticesRefreshOnlyTheirProfile()
    {
        HostInstallLinks links(remote.get(), {}, clock.get());
        InstallLinksBus::post(QStringLiteral("another"));
        QTest::qWait(50);
        QCOMPARE(bridge->count(QStringLiteral("/ios/distribution")), 0);
        InstallLinksBus::post(QStringLiteral("p"));
        QTRY_COMPARE(bridge->count(QStringLiteral("/ios/distribution")), 1);
    }

    void revokeConfirmsThenRefreshes()
    {
        HostInstallLinks links(remote.get(), {}, clock.get());
        bridge->route("POST", QStringLiteral("/ios/distribution"), FakeBridge::Reply::json({}));
        links.askToRevoke(QStringLiteral("r1"));
        QCOMPARE(links.revoking(), std::optional<QString>(QStringLiteral("r1")));
        links.confirmRevoke();
        QVERIFY(!links.revoking());
        QTRY_COMPARE(bridge->count(QStringLiteral("/ios/distribution")), 2);
        QCOMPARE(bridge->requests(QStringLiteral("/ios/distribution")).first().json(),
                 (QJsonObject{{"action", "revoke"}, {"id", "r1"}}));
        bridge->route("POST", QStringLiteral("/ios/distribution"), FakeBridge::Reply::error(404, "Unknown link."));
        wait(links.revoke(QStringLiteral("gone")));
        QCOMPARE(links.message(), QStringLiteral("Unknown link."));
    }

    void companionProjectAndCatalogue()
    {
        setConnected(*remote, false);
        QuillmarInstallLinks finder(remote.get());
        finder.start();
        remote->projects().applyProjects({QJsonObject{{"id", "a"}, {"name", "A"}, {"path", "/src/Quillmar/"}},
                                          QJsonObject{{"id", "b"}, {"name", "B"}, {"path", "/src/quillmar"}},
                                          QJsonObject{{"id", "c d"}, {"name", "C"}, {"path", "/src/Quillmar"}},
                                          QJsonObject{{"id", "e"}, {"name", "E"}, {"path", "/x/Quillmar"}}});
        QTest::qWait(50);
        QCOMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 0);
        bridge->route("GET", QStringLiteral("/downloads/catalog"),
                      FakeBridge::Reply::json({{"artifacts", QJsonArray{QJsonObject{{"id", "x"}, {"kind", "mac"}},
                                                                        QJsonObject{{"id", "y"}, {"kind", "ios"}}}}}));
        setConnected(*remote, true);
        QTRY_COMPARE(finder.artifacts().size(), 2);
        QCOMPARE(finder.projectID(), QStringLiteral("c d"));
        QCOMPARE(bridge->requests(QStringLiteral("/downloads/catalog")).last().target,
                 QStringLiteral("/downloads/catalog?project=c%20d"));
        // A failing catalogue keeps the builds; a new project changes the key and loads again.
        bridge->route("GET", QStringLiteral("/downloads/catalog"), FakeBridge::Reply::error(500, "broken"));
        remote->projects().applyProjects({QJsonObject{{"id", "c d"}, {"name", "C"}, {"path", "/src/Quillmar"}},
                                          QJsonObject{{"id", "f"}, {"name", "F"}, {"path", "/f"}}});
        QTRY_COMPARE(bridge->count(QStringLiteral("/downloads/catalog")), 2);
        QTest::qWait(50);
        QCOMPARE(finder.artifacts().size(), 2);
    }
};

QUILLMAR_TEST(InstallLinksTest)
#include "InstallLinksTest.moc"
