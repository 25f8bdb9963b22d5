#include "Downloads/AppStoreDetailsModel.h"
#include "Downloads/HostedMacAppStore.h"
#include "Downloads/SaveCopy.h"
#include "Downloads/StoreAppIconModel.h"

#include "DownloadsFixtures.h"
#include "Platform/AppPaths.h"
#include "RunTask.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QBuffer>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

using namespace DownloadsTest;

namespace {
QByteArray icon()
{
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString control(const QString &version)
{
    return QStringLiteral("Package: lens\nVersion: ") + version +
           QStringLiteral("\nArchitecture: all\nMaintainer: T <t@example.com>\nDescription: Edits photos\n");
}
} // namespace

class AppStoreEndToEndTest : public QObject
{
    Q_OBJECT

    StandInBridge withApps;
    StandInBridge empty;
    std::unique_ptr<Remote> client;
    std::unique_ptr<Remote> emptyClient;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            QSKIP("dpkg-deb is not installed.");
        QVERIFY(withApps.start());
        QVERIFY(empty.start());
        client = standInClient(QStringLiteral("p1"), withApps);
        emptyClient = standInClient(QStringLiteral("p2"), empty);
        QTRY_VERIFY(client->connected());
        QTRY_VERIFY(emptyClient->connected());
    }

    void cleanupTestCase()
    {
        client.reset();
        emptyClient.reset();
    }

    void aChosenVersionIsSavedWhole()
    {
        const auto created =
            wait(client->request(QStringLiteral("/projects"), QJsonObject{{"name", "Photos"}, {"group", ""}}));
        const auto dist = created.value("path").toString() + QStringLiteral("/dist");
        const QHash<QString, QByteArray> files{
            {QStringLiteral("usr/share/icons/hicolor/48x48/apps/lens.png"), icon()},
            {QStringLiteral("usr/share/applications/lens.desktop"), "[Desktop Entry]\nType=Application\nName=Lens\n"}};
        const auto older = dist + QStringLiteral("/lens_1.9-1_all.deb");
        QVERIFY(buildPackage(older, control(QStringLiteral("1.9-1")), files));
        QVERIFY(buildPackage(dist + QStringLiteral("/lens_1.10-1_all.deb"), control(QStringLiteral("1.10-1")), files));

        HostedMacAppStore store(client.get(), QString());
        HostedMacAppStore other(emptyClient.get(), QString());
        // The first request starts the bridge's scan; the list is there once it says it is done.
        for (int round = 0; round < 200 && (store.apps()->rowCount() == 0 || store.scanning()); ++round) {
            wait(store.scan(false));
            if (store.apps()->rowCount() == 0 || store.scanning())
                QTest::qWait(50);
        }
        QCOMPARE(store.apps()->rowCount(), 1);
        QCOMPARE(store.message(), QString());
        const auto app = store.apps()->at(0);
        QCOMPARE(app.value("name").toString(), QStringLiteral("Lens"));
        QCOMPARE(app.value("projectName").toString(), QStringLiteral("Photos"));
        QCOMPARE(app.value("version").toString(), QStringLiteral("1.10"));
        QVERIFY(store.updated() > 0);
        for (int round = 0; round < 200 && (other.updated() == 0 || other.scanning()); ++round) {
            wait(other.scan(false));
            if (other.updated() == 0 || other.scanning())
                QTest::qWait(50);
        }
        QCOMPARE(other.apps()->rowCount(), 0);

        StoreAppIconModel picture(client.get(), app.value("icon").toString());
        wait(picture.load());
        QCOMPARE(picture.data(), icon());
        QVERIFY(!picture.image().isNull());

        AppStoreDetailsModel details(client.get(), app, false,
                                     [&store, app](const QString &version) { store.startDownload(app, version); });
        QCOMPARE(details.versions().size(), 2);
        QCOMPARE(details.versionLabel(0), QStringLiteral("1.10 · Build 1 (Latest)"));
        QCOMPARE(details.versionLabel(1), QStringLiteral("1.9 · Build 1"));
        details.setSelected(details.versions().at(1).value("versionID").toString());
        details.performAction();
        QTRY_VERIFY_WITH_TIMEOUT(!store.downloading(), 60000);
        QVERIFY2(!store.downloaded().isEmpty(), qPrintable(store.message()));
        QCOMPARE(store.message(), QStringLiteral("Download complete. Choose where to save lens_1.9-1_all.deb."));
        const auto saved = AppPaths::home() + QStringLiteral("/Saved");
        QDir().mkpath(saved);
        const auto copy = wait(saveDownload(store.downloaded(), saved + QStringLiteral("/lens.deb")));
        QCOMPARE(read(copy), read(older));
    }
};

QUILLMAR_TEST(AppStoreEndToEndTest)
#include "AppStoreEndToEndTest.moc"
