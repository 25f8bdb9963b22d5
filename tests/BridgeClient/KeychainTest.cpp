#include "BridgeClient/Keychain.h"

#include "Core/QuillmarError.h"
#include "Platform/SecretStore.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class KeychainTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void neverSavedReadsEmpty() { QCOMPARE(readKeychainItem(QStringLiteral("pairing")), QString()); }

    void valuesComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << "a3f9-token";
        QTest::newRow("empty reads as no secret") << "";
        QTest::newRow("white space at both ends") << "  token \t";
        QTest::newRow("line breaks") << "\ntoken\r\n";
        QTest::newRow("byte-order mark first") << "\uFEFFtoken";
        QTest::newRow("non-ASCII") << "jeton-\u00e9\u4e2d\U0001F511";
    }

    void valuesComeBackUnchanged()
    {
        QFETCH(QString, value);
        saveKeychainItem(value, QStringLiteral("profile-1"));
        QCOMPARE(readKeychainItem(QStringLiteral("profile-1")), value);
        QCOMPARE(SecretStore::shared().read(keychainService, QStringLiteral("profile-1")), value.toUtf8());
    }

    void secondSaveReplacesTheFirst()
    {
        saveKeychainItem(QStringLiteral("first"), QStringLiteral("pairing"));
        saveKeychainItem(QStringLiteral("second"), QStringLiteral("pairing"));
        QCOMPARE(readKeychainItem(QStringLiteral("pairing")), QStringLiteral("second"));
    }

    void accountsAreSeparate()
    {
        saveKeychainItem(QStringLiteral("one"), QStringLiteral("pairing"));
        saveKeychainItem(QStringLiteral("two"), QStringLiteral("studio"));
        QCOMPARE(readKeychainItem(QStringLiteral("pairing")), QStringLiteral("one"));
        QCOMPARE(readKeychainItem(QStringLiteral("studio")), QStringLiteral("two"));
    }

    void otherServicesAreNeitherReadNorTouched()
    {
        SecretStore::shared().save(QStringLiteral("com.example.other"), QStringLiteral("pairing"), "theirs");
        QCOMPARE(readKeychainItem(QStringLiteral("pairing")), QString());
        saveKeychainItem(QStringLiteral("ours"), QStringLiteral("pairing"));
        QCOMPARE(SecretStore::shared().read(QStringLiteral("com.example.other"), QStringLiteral("pairing")),
                 QByteArray("theirs"));
    }

    void bytesThatAreNotUTF8ReadEmpty()
    {
        SecretStore::shared().save(keychainService, QStringLiteral("pairing"),
                                   QByteArray("tok\xff\xfe"
                                              "en"));
        QCOMPARE(readKeychainItem(QStringLiteral("pairing")), QString());
    }

    void failedSaveThrowsTheStoresError()
    {
        saveKeychainItem(QStringLiteral("kept"), QStringLiteral("pairing"));
        // Replace the store's folder by a file so that no save can succeed.
        const auto folder = FileSecretStore::defaultFolder();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        try {
            saveKeychainItem(QStringLiteral("new"), QStringLiteral("pairing"));
            QFAIL("the save should have failed");
        } catch (const QuillmarError &error) {
            QCOMPARE(error.domain(), QStringLiteral("Quillmar Secret Store"));
            QVERIFY(error.code() != 0);
        }
    }
};

QUILLMAR_TEST(KeychainTest)
#include "KeychainTest.moc"
