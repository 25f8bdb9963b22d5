#include "Downloads/ArtifactListModel.h"
#include "DownloadsFixtures.h"
#include "Downloads/DownloadsModel.h"
#include "Downloads/SaveCopy.h"
#include "Platform/AppPaths.h"
#include "Projects/ProjectsState.h"
#include "RunTask.h"
#include "StandInClient.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The names in a ZIP archive, sorted, as Python's zipfile reads them.
QStringList zipNames(const QString &path)
{
    QProcess python;
    python.start(
        QStringLiteral(QUILLMAR_PYTHON),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
         path});
    python.waitForFinished(60000);
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

using namespace DownloadsTest;

class DownloadsEndToEndTest : public QObject
{
    Q_OBJECT

    StandInBridge bridge;
    std::unique_ptr<Remote> client;
    QTemporaryDir outside;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            QSKIP("dpkg-deb is not installed.");
        QVERIFY(bridge.start());
        client = standInClient(QStringLiteral("p"), bridge);
        QTRY_VERIFY(client->connected());
    }

    void cleanupTestCase() { client.reset(); }

    void aPackageAndTheSourceAreSavedWhole()
    {
        const auto created =
            wait(client->request(QStringLiteral("/projects"), QJsonObject{{"name", "Quillmar"}, {"group", ""}}));
        const auto root = created.value("path").toString();
        QVERIFY(QFileInfo(root).isDir());
        write(root + QStringLiteral("/main.c"), "int main() { return 0; }\n");
        write(root + QStringLiteral("/src/util.c"), "int util;\n");
        write(root + QStringLiteral("/.git/HEAD"), "ref: refs/heads/main\n");
        write(root + QStringLiteral("/.env"), "TOKEN=secret\n");
        write(root + QStringLiteral("/node_modules/x/index.js"), "x\n");
        write(outside.path() + QStringLiteral("/private.txt"), "private\n");
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/private.txt"), root + QStringLiteral("/link-out.txt")));

        const auto deb = root + QStringLiteral("/dist/app_1.0-1_amd64.deb");
        QVERIFY(buildPackage(deb,
                             QStringLiteral("Package: app\nVersion: 1.0-1\nArchitecture: amd64\nMaintainer: T "
                                            "<t@example.com>\nDescription: app\n"),
                             {{QStringLiteral("usr/share/app/README"), "hello\n"}}));

        wait(client->projects().loadProjects());
        DownloadsModel downloads(client.get());
        downloads.appear();
        QCOMPARE(downloads.projectID(), created.value("id").toString());
        QTRY_COMPARE(downloads.artifacts()->rowCount(), 1);
        const auto artifact = downloads.artifacts()->at(0);
        QCOMPARE(artifact.kindLabel(), QStringLiteral("DEB · Version 1.0 · Build 1"));
        QCOMPARE(artifact.path, QStringLiteral("dist/app_1.0-1_amd64.deb"));
        QVERIFY(artifact.latest);
        QCOMPARE(downloads.projectVersion(), QStringLiteral("Version 1.0 · Build 1"));

        const auto saved = AppPaths::home() + QStringLiteral("/Saved");
        QDir().mkpath(saved);
        downloads.startDownload(artifact.id);
        QTRY_VERIFY(!downloads.working());
        QVERIFY2(!downloads.downloaded().isEmpty(), qPrintable(downloads.message()));
        const auto copy = wait(saveDownload(downloads.downloaded(), saved + QStringLiteral("/app.deb")));
        QCOMPARE(read(copy), read(deb));

        downloads.startDownload();
        QTRY_VERIFY(!downloads.working());
        QVERIFY2(!downloads.downloaded().isEmpty(), qPrintable(downloads.message()));
        QCOMPARE(QFileInfo(downloads.downloaded()).fileName(), QStringLiteral("Quillmar-source.zip"));
        const auto zip = wait(saveDownload(downloads.downloaded(), saved + QStringLiteral("/source.zip")));
        QCOMPARE(read(zip), read(downloads.downloaded()));
        QCOMPARE(zipNames(zip), (QStringList{QStringLiteral("main.c"), QStringLiteral("src/util.c")}));
        QCOMPARE(QDir(saved).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("app.deb"), QStringLiteral("source.zip")}));
    }
};

QUILLMAR_TEST(DownloadsEndToEndTest)
#include "DownloadsEndToEndTest.moc"
