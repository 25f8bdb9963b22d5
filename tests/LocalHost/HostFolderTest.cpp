#include "LocalHost/HostFolder.h"

#include "LocalHostFixtures.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace LocalHostFixtures;

namespace {
// Pins the identity prefix that the installer and the bridge hash with as well.
const QString uuid = QStringLiteral("abcdef0123456789abcdef0123456789");
const QString ownIdentity = QStringLiteral("4269c9d66474da56e09408b6f413cfddc4385d10d98ae2d64f052c91b4d7814c");
const QString otherIdentity = QString(64, QLatin1Char('a'));

QByteArray owner(const QJsonValue &schema, const QJsonValue &machine)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("schema"), schema}, {QStringLiteral("machine"), machine}})
        .toJson();
}
} // namespace

class HostFolderTest : public QObject
{
    Q_OBJECT

    QString m_host;
    QString m_support;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_support = qEnvironmentVariable("XDG_DATA_HOME");
        m_host = m_support + QStringLiteral("/Quillmar/Host");
        HostLayout::forgetCurrent();
    }

    void cleanup() { HostLayout::forgetCurrent(); }

    void machineIdentityHashesThePrefixAndTheUpperCasedUUID()
    {
        QCOMPARE(machineIdentity(uuid), ownIdentity);
        QCOMPARE(machineIdentity(uuid.toUpper()), ownIdentity);
    }

    void platformUUIDReadsTheFirstFileThatHasOne()
    {
        const auto folder = TestEnvironment::current()->home();
        const auto empty = folder + QStringLiteral("/empty-id");
        const auto second = folder + QStringLiteral("/dbus-id");
        QVERIFY(writeFile(empty, "\n"));
        QVERIFY(writeFile(second, "0123abcd\n"));
        QCOMPARE(platformUUID({folder + QStringLiteral("/missing"), empty, second}), QStringLiteral("0123ABCD"));
        QCOMPARE(platformUUID({folder + QStringLiteral("/missing"), empty}), std::nullopt);
    }

    void stateFolderFollowsTheOwnerFile_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("ownerFile");
        QTest::addColumn<std::optional<QString>>("platform");
        QTest::addColumn<QString>("support");
        // "<host>", "<support>" and "<own>" stand for the test's folders and this machine's identity.
        QTest::addColumn<QString>("expectedToken");

        const QString fallback = QStringLiteral("<host>/.state/unavailable-runtime/pairing-token");
        const std::optional<QString> known = uuid;
        const QString support = QStringLiteral("<support>");

        QTest::newRow("no owner file: the host's own state")
            << std::optional<QByteArray>() << known << support << QStringLiteral("<host>/.state/pairing-token");
        QTest::newRow("this machine") << std::optional(owner(1, ownIdentity)) << known << support
                                      << QStringLiteral("<host>/.state/pairing-token");
        QTest::newRow("another machine: a folder of this machine's own")
            << std::optional(owner(1, otherIdentity)) << known << support
            << QStringLiteral("<support>/Quillmar/Bridge/%1/<own>/pairing-token").arg(otherIdentity);
        QTest::newRow("this machine in upper case counts as another")
            << std::optional(owner(1, ownIdentity.toUpper())) << known << support
            << QStringLiteral("<support>/Quillmar/Bridge/%1/<own>/pairing-token").arg(ownIdentity.toUpper());
        QTest::newRow("other keys are ignored")
            << std::optional(QByteArray(R"({"schema": 1, "machine": ")" + ownIdentity.toLatin1() + R"(", "note": 7})"))
            << known << support << QStringLiteral("<host>/.state/pairing-token");
        QTest::newRow("schema 2") << std::optional(owner(2, ownIdentity)) << known << support << fallback;
        QTest::newRow("schema as text") << std::optional(owner(QStringLiteral("1"), ownIdentity)) << known << support
                                        << fallback;
        QTest::newRow("schema 1.5") << std::optional(owner(1.5, ownIdentity)) << known << support << fallback;
        QTest::newRow("machine of 63 characters")
            << std::optional(owner(1, ownIdentity.left(63))) << known << support << fallback;
        QTest::newRow("machine of 65 characters")
            << std::optional(owner(1, ownIdentity + QLatin1Char('a'))) << known << support << fallback;
        QTest::newRow("machine with a letter that is no digit")
            << std::optional(owner(1, ownIdentity.left(63) + QLatin1Char('g'))) << known << support << fallback;
        QTest::newRow("machine as a number") << std::optional(owner(1, 7)) << known << support << fallback;
        QTest::newRow("machine missing") << std::optional(QByteArray(R"({"schema": 1})")) << known << support
                                         << fallback;
        QTest::newRow("a JSON array") << std::optional(QByteArray("[1]")) << known << support << fallback;
        QTest::newRow("not JSON") << std::optional(QByteArray("schema=1")) << known << support << fallback;
        QTest::newRow("empty file") << std::optional(QByteArray()) << known << support << fallback;
        QTest::newRow("no machine id on this computer")
            << std::optional(owner(1, ownIdentity)) << std::optional<QString>() << support << fallback;
        QTest::newRow("another machine without a data folder")
            << std::optional(owner(1, otherIdentity)) << known << QString() << fallback;
    }

    void stateFolderFollowsTheOwnerFile()
    {
        QFETCH(std::optional<QByteArray>, ownerFile);
        QFETCH(std::optional<QString>, platform);
        QFETCH(QString, support);
        QFETCH(QString, expectedToken);

        QDir().mkpath(m_host + QStringLiteral("/.state"));
        if (ownerFile)
            QVERIFY(writeFile(m_host + QStringLiteral("/.state/runtime-owner.json"), *ownerFile));
        const auto supportFolder = support.isEmpty() ? QString() : m_support;

        HostLayout layout;
        layout.home = m_host;
        layout.stateFolder = decideRuntimeStateFolder(m_host, platform, supportFolder);
        QCOMPARE(layout.stateFolder.isEmpty(), !ownerFile.has_value());

        auto expected = expectedToken;
        expected.replace(QStringLiteral("<host>"), m_host)
            .replace(QStringLiteral("<support>"), m_support)
            .replace(QStringLiteral("<own>"), ownIdentity);
        QCOMPARE(layout.stateFilePath(QStringLiteral(".state/pairing-token")), expected);
    }

    void anOwnerFileThatCannotBeReadGivesTheFallback()
    {
        QVERIFY(QDir().mkpath(m_host + QStringLiteral("/.state/runtime-owner.json")));
        QCOMPARE(decideRuntimeStateFolder(m_host, uuid, m_support),
                 m_host + QStringLiteral("/.state/unavailable-runtime"));
    }

    void hostFolderPrefersTheFirstDeveloperFolderWithTheBridge_data()
    {
        QTest::addColumn<QStringList>("folders"); // names below the test's home; "+" marks one with the bridge
        QTest::addColumn<QString>("expected");    // a folder's name, or empty for the data folder's host

        QTest::newRow("no developer folders") << QStringList() << QString();
        QTest::newRow("a folder without the bridge is skipped")
            << QStringList{QStringLiteral("plain"), QStringLiteral("+source")} << QStringLiteral("source");
        QTest::newRow("the first with the bridge wins")
            << QStringList{QStringLiteral("+first"), QStringLiteral("+second")} << QStringLiteral("first");
        QTest::newRow("none has the bridge") << QStringList{QStringLiteral("plain")} << QString();
    }

    void hostFolderPrefersTheFirstDeveloperFolderWithTheBridge()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        const auto home = TestEnvironment::current()->home();
        QStringList paths;
        for (auto name : folders) {
            const bool withBridge = name.startsWith(QLatin1Char('+'));
            name.remove(QLatin1Char('+'));
            const auto path = home + QLatin1Char('/') + name;
            QVERIFY(QDir().mkpath(path));
            if (withBridge)
                QVERIFY(writeFile(path + QStringLiteral("/Bridge/server.py"), "# bridge\n"));
            paths.append(path);
        }
        const auto result = decideBridgeHome(paths, m_support);
        QCOMPARE(result, expected.isEmpty() ? m_host : home + QLatin1Char('/') + expected);
    }

    void developerFoldersMustBeTheUsersOwnAndClosedToOthers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("private") << 0700 << false << true;
        QTest::newRow("readable by all") << 0755 << false << true;
        QTest::newRow("writable by the group") << 0775 << false << false;
        QTest::newRow("writable by everyone") << 0757 << false << false;
        QTest::newRow("another user's") << 0755 << true << false;
    }

    void developerFoldersMustBeTheUsersOwnAndClosedToOthers()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, trusted);
        const auto folder = TestEnvironment::current()->home() + QStringLiteral("/source");
        QVERIFY(writeFile(folder + QStringLiteral("/Bridge/server.py"), "# bridge\n"));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        if (otherOwner && ::chown(QFile::encodeName(folder).constData(), ::getuid() + 4242, gid_t(-1)) != 0)
            QSKIP("Giving a folder to another user needs privileges this test does not have.");

        QCOMPARE(isTrustedDeveloperFolder(folder), trusted);
        UserDefaults::standard().setStringList(QLatin1String(developerSourceFoldersKey), {folder});
        QCOMPARE(developerSourceFolders(), trusted ? QStringList{folder} : QStringList());
        QCOMPARE(bridgeHome(), trusted ? folder : m_host);
    }

    void developerFoldersSkipRelativeAndMissingEntries()
    {
        UserDefaults::standard().setStringList(
            QLatin1String(developerSourceFoldersKey),
            {QStringLiteral("relative/source"), m_support + QStringLiteral("/gone")});
        QCOMPARE(developerSourceFolders(), QStringList());
        QVERIFY(!isTrustedDeveloperFolder(QString()));
        QVERIFY(writeFile(m_support + QStringLiteral("/file"), "x"));
        QVERIFY(!isTrustedDeveloperFolder(m_support + QStringLiteral("/file")));
    }

    void theLayoutIsDecidedOncePerProcess()
    {
        const auto first = HostLayout::current();
        QCOMPARE(first.home, m_host);
        QCOMPARE(first.stateFolder, QString());
        QCOMPARE(stateFilePath(QStringLiteral(".state/pairing-token")),
                 m_host + QStringLiteral("/.state/pairing-token"));

        // An owner file written later changes nothing until the next start.
        QVERIFY(writeFile(m_host + QStringLiteral("/.state/runtime-owner.json"), owner(1, otherIdentity)));
        QCOMPARE(HostLayout::current(), first);
        QCOMPARE(runtimeStateFolder(), QString());

        HostLayout::forgetCurrent();
        if (!platformUUID())
            QSKIP("This computer has no machine id.");
        QVERIFY(runtimeStateFolder().startsWith(m_support + QStringLiteral("/Quillmar/Bridge/") + otherIdentity + '/'));

        // Removing it again is also noticed only at the next start.
        QVERIFY(QFile::remove(m_host + QStringLiteral("/.state/runtime-owner.json")));
        QVERIFY(!runtimeStateFolder().isEmpty());
    }
};

QUILLMAR_TEST(HostFolderTest)
#include "HostFolderTest.moc"
