#include "Platform/SecretStore.h"

#include "Core/QuillmarError.h"
#include "FakeKeyring.h"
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

    // A folder that cannot be made: a file stands where its parent should be.
    static QString blockedFolder()
    {
        const auto blocked = TestEnvironment::current()->home() + QStringLiteral("/blocked");
        QFile blocker(blocked);
        blocker.open(QIODevice::WriteOnly);
        return blocked + QStringLiteral("/Secrets");
    }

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
        struct stat folder
        {
        };
        struct stat file
        {
        };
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

    void aFailedSaveSaysWhatToDo()
    {
        FileSecretStore store(blockedFolder());
        try {
            store.save(service, QStringLiteral("pairing"), "secret");
            QFAIL("The save did not fail.");
        } catch (const QuillmarError &error) {
            QCOMPARE(error.domain(), QStringLiteral("Quillmar Secret Store"));
            QVERIFY(error.localizedDescription().contains(store.folder()));
            QVERIFY(error.localizedDescription().contains(QStringLiteral("Free some disk space")));
        }
    }

    void withoutSecretServiceTheFilesAreNamed()
    {
        QVERIFY(describeSecretStorage().contains(FileSecretStore::defaultFolder()));
        QVERIFY(describeSecretStorage().startsWith(QStringLiteral("No Secret Service answers")));
    }

    void aLockedKeyringHandsSecretsToTheFilesAndTakesThemBack()
    {
        auto keyring = std::make_unique<FakeKeyring>();
        const auto keyringState = keyring->state;
        KeyringSecretStore store(std::move(keyring),
                                 std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder()));
        FileSecretStore files(FileSecretStore::defaultFolder());
        const auto account = QStringLiteral("studio");

        store.save(service, account, "first");
        QCOMPARE(keyringState->items.value({service, account}), QByteArray("first"));
        QVERIFY(!files.holdsSecrets());
        QCOMPARE(store.describeStorage(),
                 QStringLiteral("Quillmar keeps its tokens in your keyring (the Secret Service)."));

        // Locked: the save neither fails nor waits; the files hold the newer value, which reads first.
        keyringState->locked = true;
        store.save(service, account, "second");
        QCOMPARE(keyringState->items.value({service, account}), QByteArray("first"));
        QCOMPARE(files.read(service, account), std::optional(QByteArray("second")));
        QCOMPARE(store.read(service, account), std::optional(QByteArray("second")));
        QVERIFY(store.describeStorage().contains(FileSecretStore::defaultFolder()));

        // Unlocked again: the next save goes to the keyring and the copy in the files goes.
        keyringState->locked = false;
        store.save(service, account, "third");
        QCOMPARE(keyringState->items.value({service, account}), QByteArray("third"));
        QVERIFY(!files.read(service, account));
        QCOMPARE(store.read(service, account), std::optional(QByteArray("third")));
        QVERIFY(!files.holdsSecrets());

        store.remove(service, account);
        QVERIFY(!store.read(service, account));
    }

    void whenNeitherStoreTakesASecretTheFilesSayWhy()
    {
        auto keyring = std::make_unique<FakeKeyring>();
        keyring->state->locked = true;
        KeyringSecretStore store(std::move(keyring), std::make_unique<FileSecretStore>(blockedFolder()));
        try {
            store.save(service, QStringLiteral("pairing"), "secret");
            QFAIL("The save did not fail.");
        } catch (const QuillmarError &error) {
            QCOMPARE(error.domain(), QStringLiteral("Quillmar Secret Store"));
            QVERIFY(error.localizedDescription().contains(QStringLiteral("Free some disk space")));
        }
    }
};

QUILLMAR_TEST(SecretStoreTest)
#include "SecretStoreTest.moc"
