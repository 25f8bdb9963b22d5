#include "Downloads/SaveCopy.h"

#include "Downloads/DownloadFolderStore.h"
#include "Downloads/DownloadSavePresenter.h"
#include "Platform/AppPaths.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTest>

namespace {
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList everything(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// An owner of the presenter: its flag, its file and what it was told.
struct Owner
{
    bool presented = false;
    QString source;
    QStringList saved;
    QStringList failed;
};
} // namespace

class SaveCopyTest : public QObject
{
    Q_OBJECT

    QString downloads;
    QString target;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        downloads = AppPaths::home() + QStringLiteral("/fetched");
        target = AppPaths::home() + QStringLiteral("/Chosen");
        QDir().mkpath(target);
        write(downloads + QStringLiteral("/Build.zip"), QByteArray(3 << 20, 'n'));
    }

    void aCopyReplacesTheOldFileWhole()
    {
        write(target + QStringLiteral("/Build.zip"), "old");
        const auto saved =
            wait(saveDownload(downloads + QStringLiteral("/Build.zip"), target + QStringLiteral("/Build.zip")));
        QCOMPARE(saved, target + QStringLiteral("/Build.zip"));
        QCOMPARE(read(saved), QByteArray(3 << 20, 'n'));
        QCOMPARE(everything(target), QStringList{QStringLiteral("Build.zip")});
        QCOMPARE(read(downloads + QStringLiteral("/Build.zip")).size(), 3 << 20);
        QCOMPARE(DownloadFolderStore::load(), std::optional(target));
    }

    void savingOverTheDownloadItselfWritesNothing()
    {
        const auto source = downloads + QStringLiteral("/Build.zip");
        const auto before = QFileInfo(source).lastModified();
        QCOMPARE(wait(saveDownload(source, downloads + QStringLiteral("/./Build.zip"))),
                 downloads + QStringLiteral("/./Build.zip"));
        QCOMPARE(QFileInfo(source).lastModified(), before);
        QCOMPARE(everything(downloads), QStringList{QStringLiteral("Build.zip")});
        QCOMPARE(DownloadFolderStore::load(), std::optional(downloads));
    }

    void failuresLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("the source is gone") << QStringLiteral("/fetched/Gone.zip") << QStringLiteral("/Chosen/Gone.zip")
                                            << QStringLiteral("The downloaded file could not be read");
        QTest::newRow("a folder as destination")
            << QStringLiteral("/fetched/Build.zip") << QStringLiteral("/Chosen") << QStringLiteral("is a folder");
        QTest::newRow("a folder that is not there")
            << QStringLiteral("/fetched/Build.zip") << QStringLiteral("/Chosen/missing/Build.zip")
            << QStringLiteral("could not be written there");
    }

    void failuresLeaveNothingBehind()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, sentence);
        const auto failure = failureOf(saveDownload(AppPaths::home() + source, AppPaths::home() + destination));
        QVERIFY2(failure.contains(sentence), qPrintable(failure));
        QCOMPARE(everything(target), QStringList());
        QVERIFY(!DownloadFolderStore::load());
    }

    void presenterSavesOnConfirmAndNothingOnCancel()
    {
        auto owner = std::make_shared<Owner>();
        owner->source = downloads + QStringLiteral("/Build.zip");
        DownloadSavePresenter presenter({.presented = [owner] { return owner->presented; },
                                         .setPresented = [owner](bool value) { owner->presented = value; },
                                         .source = [owner] { return owner->source; },
                                         .succeeded = [owner](const QString &saved) { owner->saved.append(saved); },
                                         .failed = [owner](const QString &error) { owner->failed.append(error); }});
        owner->presented = true;
        presenter.presentedChanged();
        QVERIFY(presenter.panel());
        QVERIFY(presenter.panel()->isVisible());
        QVERIFY(!presenter.panel()->isModal());
        QCOMPARE(QFileInfo(presenter.panel()->selectedFiles().value(0)).fileName(), QStringLiteral("Build.zip"));
        auto *first = presenter.panel();
        presenter.presentedChanged();
        QCOMPARE(presenter.panel(), first);

        presenter.panel()->reject();
        QVERIFY(!owner->presented);
        QVERIFY(!presenter.panelActive());
        QVERIFY(owner->saved.isEmpty() && owner->failed.isEmpty());
        QVERIFY(QFile::exists(owner->source));

        owner->presented = true;
        presenter.presentedChanged();
        QTRY_VERIFY(presenter.panel());
        presenter.panel()->selectFile(target + QStringLiteral("/Build.zip"));
        static_cast<QDialog *>(presenter.panel())->done(QDialog::Accepted);
        QTRY_COMPARE(owner->saved, QStringList{target + QStringLiteral("/Build.zip")});
        QVERIFY(!owner->presented);
        QVERIFY(!presenter.panelActive());

        owner->presented = true;
        presenter.presentedChanged();
        QTRY_VERIFY(presenter.panel());
        QCOMPARE(presenter.panel()->directory().absolutePath(), target);
        presenter.panel()->reject();
    }
};

QUILLMAR_TEST(SaveCopyTest)
#include "SaveCopyTest.moc"
