#include "Downloads/DownloadFolderStore.h"

#include "Core/QuillmarError.h"
#include "Downloads/DownloadLocationSettingsModel.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString makeFolder(const QString &name)
{
    const auto path = AppPaths::home() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

bool migrated()
{
    return defaults().boolFor(DownloadFolderStore::migratedKey);
}
} // namespace

class DownloadFolderStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void firstLoadTakesOverThisApplicationsPanelFolder()
    {
        const auto panel = makeFolder(QStringLiteral("Panel"));
        defaults().setString(DownloadFolderStore::lastRootDirectoryKey, QStringLiteral("~/Panel"));
        QCOMPARE(DownloadFolderStore::load(), std::optional(panel));
        QVERIFY(migrated());
        QCOMPARE(defaults().data(DownloadFolderStore::bookmarkKey), std::optional(panel.toUtf8()));
    }

    void takeOverRunsOnceAndNeverOverAStoredFolder()
    {
        const auto kept = makeFolder(QStringLiteral("Kept"));
        makeFolder(QStringLiteral("Panel"));
        DownloadFolderStore::save(kept);
        defaults().setString(DownloadFolderStore::lastRootDirectoryKey, QStringLiteral("~/Panel"));
        QCOMPARE(DownloadFolderStore::load(), std::optional(kept));
        QVERIFY(migrated());

        DownloadFolderStore::forget();
        QVERIFY(!DownloadFolderStore::load());
        QVERIFY(!DownloadFolderStore::initialDirectory());
    }

    void takeOverThatFindsNothingIsNotTriedAgain()
    {
        defaults().setString(DownloadFolderStore::lastRootDirectoryKey, QStringLiteral("~/Missing"));
        QVERIFY(!DownloadFolderStore::load());
        QVERIFY(migrated());
        QVERIFY(!defaults().data(DownloadFolderStore::bookmarkKey));
        makeFolder(QStringLiteral("Missing"));
        QVERIFY(!DownloadFolderStore::load());
    }

    void panelHistoryFallsThroughToTheBookmark()
    {
        const auto marked = makeFolder(QStringLiteral("Marked"));
        UserDefaults domain(AppPaths::home() + QStringLiteral("/other.sqlite"));
        QVERIFY(!DownloadFolderStore::panelHistoryFolder(&domain));
        domain.setString(DownloadFolderStore::lastRootDirectoryKey, AppPaths::home() + QStringLiteral("/Deleted"));
        domain.setData(DownloadFolderStore::lastRootBookmarkKey, marked.toUtf8());
        QCOMPARE(DownloadFolderStore::panelHistoryFolder(&domain), std::optional(marked));
        domain.setData(DownloadFolderStore::lastRootBookmarkKey, QByteArray("relative/path"));
        QVERIFY(!DownloadFolderStore::panelHistoryFolder(&domain));
        QVERIFY(!DownloadFolderStore::panelHistoryFolder(nullptr));
    }

    void aRememberedFolderThatIsGoneReadsAsNone()
    {
        const auto gone = makeFolder(QStringLiteral("Gone"));
        DownloadFolderStore::save(gone);
        QDir(gone).removeRecursively();
        QVERIFY(!DownloadFolderStore::load());
        QVERIFY(defaults().data(DownloadFolderStore::bookmarkKey));
    }

    void onlyAnExistingFolderIsRemembered_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a missing path") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file.txt");
        QTest::newRow("empty") << QString();
    }

    void onlyAnExistingFolderIsRemembered()
    {
        QFETCH(QString, name);
        QFile file(AppPaths::home() + QStringLiteral("/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto path = name.isEmpty() ? QString() : AppPaths::home() + QLatin1Char('/') + name;
        QVERIFY_THROWS_EXCEPTION(QuillmarError, DownloadFolderStore::save(path));
        QVERIFY(!defaults().data(DownloadFolderStore::bookmarkKey));
    }

    void settingChoosesResetsAndKeepsItsError()
    {
        const auto chosen = makeFolder(QStringLiteral("Chosen"));
        DownloadLocationSettingsModel setting;
        QVERIFY(!setting.current());
        QVERIFY(!DownloadLocationSettingsModel::defaultFolder());

        setting.setChoosing(true);
        setting.folderChosen(AppPaths::home() + QStringLiteral("/nowhere"));
        QVERIFY(!setting.error().isEmpty());
        QVERIFY(!setting.choosing());
        QVERIFY(!setting.current());

        setting.folderChosen(chosen);
        QCOMPARE(setting.current(), std::optional(chosen));
        QVERIFY(setting.error().isEmpty());
        QCOMPARE(DownloadFolderStore::initialDirectory(), std::optional(chosen));
        QCOMPARE(DownloadLocationSettingsModel().current(), std::optional(chosen));

        setting.chooserFailed(QStringLiteral("The chooser failed."));
        setting.resetToDefault();
        QVERIFY(!setting.current());
        QCOMPARE(setting.error(), QStringLiteral("The chooser failed."));
        QVERIFY(!DownloadFolderStore::load());
    }
};

QUILLMAR_TEST(DownloadFolderStoreTest)
#include "DownloadFolderStoreTest.moc"
