#include "Core/QuillmarError.h"
#include "Platform/SecretStore.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

class SecretStoreTest : public QObject
{
    Q_OBJECT

    static const inline QString service = QStringLiteral("com.quillmar.remote");

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theEnvironmentChoosesTheFileStore() { QCOMPARE(SecretStore::shared().kind(), QStringLiteral("file")); }

    void roundTripKeepsBytesAndAccountsApart()
    {
        auto &store = SecretStore::shared();
        QVERIFY(!store.read(service, QStringLiteral("pairing")));
        store.save(service, QStringLiteral("pairing"), QByteArray(" token with spaces \n"));
        store.save(service, QStringLiteral("other"), QByteArray("second"));
        store.save(QStringLiteral("another.service"), QStringLiteral("pairing"), QByteArray("third"));
        QCOMPARE(store.read(service, QStringLiteral("pairing")), std::optional(QByteArray(" token with spaces \n")));
        QCOMPARE(store.read(service, QStringLiteral("other")), std::optional(QByteArray("second")));

        store.save(service, QStringLiteral("pairing"), QByteArray("replaced"));
        SecretStore::resetShared();
        QCOMPARE(SecretStore::shared().read(service, QStringLiteral("pairing")), std::optional(QByteArray("replaced")));

        SecretStore::shared().remove(service, QStringLiteral("pairing"));
        QVERIFY(!SecretStore::shared().read(service, QStringLiteral("pairing")));
        QCOMPARE(SecretStore::shared().read(QStringLiteral("another.service"), QStringLiteral("pairing")),
                 std::optional(QByteArray("third")));
    }

    void filesAndFolderArePrivate()
    {
        FileSecretStore store(FileSecretStore::defaultFolder());
        store.save(service, QStringLiteral("pairing"), QByteArray("secret"));
        struct stat folder {};
        struct stat file {};
        QCOMPARE(::stat(QFile::encodeName(FileSecretStore::defaultFolder()).constData(), &folder), 0);
        QCOMPARE(::stat(QFile::encodeName(store.fileFor(service)).constData(), &file), 0);
        QCOMPARE(folder.st_mode & 0777, mode_t(0700));
        QCOMPARE(file.st_mode & 0777, mode_t(0600));
    }

    void aCorruptFileReadsAsMissing()
    {
        FileSecretStore store(FileSecretStore::defaultFolder());
        store.save(service, QStringLiteral("pairing"), QByteArray("secret"));
        QFile file(store.fileFor(service));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not json");
        file.close();
        QVERIFY(!store.read(service, QStringLiteral("pairing")));
    }

    void aFailedSaveThrows()
    {
        const auto blocked = TestEnvironment::current()->home() + QStringLiteral("/blocked");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        FileSecretStore store(blocked + QStringLiteral("/Secrets"));
        QVERIFY_THROWS_EXCEPTION(QuillmarError, store.save(service, QStringLiteral("pairing"), "secret"));
    }
};

QUILLMAR_TEST(SecretStoreTest)
#include "SecretStoreTest.moc"
