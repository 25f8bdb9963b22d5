#include "Platform/SecretStore.h"
#include "PrivateSessionBus.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString login = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString controlBus = QStringLiteral("keyring-control");
const QString service = QStringLiteral("com.quillmar.remote");

void save(const QString &account, const QByteArray &secret)
{
    SecretStore::shared().save(service, account, secret);
}

QByteArray read(const QString &account)
{
    return SecretStore::shared().read(service, account).value_or(QByteArray());
}
} // namespace

// The real Secret Service (gnome-keyring on a private session bus): an open default collection takes the
// token; a locked one and a missing one hand it to the private files at once, without an unlock prompt.
class SecretServiceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_keyringHome;
    std::unique_ptr<PrivateSessionBus> m_bus;
    QProcess m_keyring;

    QDBusMessage callService(const QString &method, const QVariantList &arguments)
    {
        auto message = QDBusMessage::createMethodCall(secretsService, secretsPath, serviceInterface, method);
        message.setArguments(arguments);
        return QDBusConnection(controlBus).call(message, QDBus::Block, 10000);
    }

    QString defaultCollection()
    {
        const auto reply = callService(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusObjectPath>().path()
                                                          : QString();
    }

    bool loginExists()
    {
        auto message = QDBusMessage::createMethodCall(
            secretsService, login, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        return QDBusConnection(controlBus).call(message, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    static bool inFiles(const QString &account)
    {
        return FileSecretStore(FileSecretStore::defaultFolder()).read(service, account).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const auto keyringProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        m_bus = std::make_unique<PrivateSessionBus>();
        // No activation: the keyring that these tests start is the only one, and a question asked before
        // it holds its name fails instead of starting another.
        if (keyringProgram.isEmpty() || !m_bus->start(PrivateSessionBus::Services::None))
            QSKIP("dbus-daemon and gnome-keyring-daemon are not installed (scripts/setup installs them).");
        const auto address = m_bus->address();

        // The keyring keeps its files in a home of its own, and unlocks (creating) its login collection
        // with the password on its standard input.
        auto environment = QProcessEnvironment::systemEnvironment();
        const auto home = m_keyringHome.path();
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.start(keyringProgram, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                         QStringLiteral("--components=secrets")});
        QVERIFY(m_keyring.waitForStarted(30000));
        m_keyring.write("password");
        m_keyring.closeWriteChannel();

        // The client's libsecret uses the session bus of this process; nothing has asked for it yet.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(m_bus->connect(controlBus).isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection(controlBus).interface()->isServiceRegistered(secretsService), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(loginExists(), 30000);
        QCOMPARE(defaultCollection(), login);
    }

    void cleanupTestCase()
    {
        SecretStore::resetShared();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_keyring.terminate();
        m_keyring.waitForFinished(10000);
        m_bus.reset();
    }

    void init()
    {
        TestEnvironment::current()->renew();
        // A fresh environment points at no bus; these tests use the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        qputenv("QUILLMAR_SECRET_STORE", "secret-service");
    }

    void anOpenKeyringKeepsTheToken()
    {
        QCOMPARE(SecretStore::shared().kind(), QStringLiteral("secret-service"));
        save(QStringLiteral("studio"), "open token");
        QCOMPARE(read(QStringLiteral("studio")), QByteArray("open token"));
        QVERIFY(!inFiles(QStringLiteral("studio")));
        QCOMPARE(describeSecretStorage(),
                 QStringLiteral("Quillmar keeps its tokens in your keyring (the Secret Service)."));
    }

    void aLockedKeyringHandsTheTokenToTheFiles()
    {
        const auto locked =
            callService(QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(login)})});
        QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);

        save(QStringLiteral("laptop"), "locked token");
        QVERIFY(inFiles(QStringLiteral("laptop")));
        QCOMPARE(read(QStringLiteral("laptop")), QByteArray("locked token"));
        QVERIFY(describeSecretStorage().contains(FileSecretStore::defaultFolder()));
        QCOMPARE(SecretStore::shared().kind(), QStringLiteral("secret-service+file"));
    }

    void aKeyringWithoutDefaultCollectionHandsTheTokenToTheFiles()
    {
        const auto unset = callService(QStringLiteral("SetAlias"),
                                       {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath("/"))});
        QCOMPARE(unset.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(defaultCollection(), QStringLiteral("/"));

        save(QStringLiteral("server"), "homeless token");
        QVERIFY(inFiles(QStringLiteral("server")));
        QCOMPARE(read(QStringLiteral("server")), QByteArray("homeless token"));
    }
};

QUILLMAR_TEST(SecretServiceTest)
#include "SecretServiceTest.moc"
