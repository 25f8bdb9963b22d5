#include "CloudRelay/RelayServerSection.h"

#include "BridgeClient/Keychain.h"
#include "CloudRelay/CloudBridgeHostController.h"
#include "CloudRelay/RelayServerSettingsModel.h"
#include "FakeBridge.h"
#include "Kit/MessageLine.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

// The "Relay server" section of the settings window: its drafts, what saving them does, and the check
// against a real PostgreSQL server.
class RelayServerSectionTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PostgresFixture> m_postgres;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        CloudBridgeTransport::replaceShared(nullptr);
    }

    void cleanup() { CloudBridgeTransport::replaceShared(nullptr); }
    void cleanupTestCase() { m_postgres.reset(); }

    void anAddressIsCheckedAsItIsTyped_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty: the embedded store") << ""
                                                   << "";
        QTest::newRow("a server") << "postgresql://ann@relay.example:5433/quillmar"
                                  << "";
        QTest::newRow("with a password") << "postgresql://ann:secret@relay.example/quillmar"
                                         << "Remove the password from the relay server address. Quillmar keeps it in "
                                            "the secret store.";
        QTest::newRow("with a query") << "postgresql://ann@relay.example/quillmar?sslmode=disable"
                                      << "The relay server address must have the form "
                                         "postgresql://user@host:port/database.";
        QTest::newRow("another scheme") << "https://relay.example"
                                        << "The relay server address must have the form "
                                           "postgresql://user@host:port/database.";
    }

    void anAddressIsCheckedAsItIsTyped()
    {
        QFETCH(QString, address);
        QFETCH(QString, problem);
        RelayServerSection section;
        QTest::keyClicks(section.addressField(), address);
        QCOMPARE(section.model()->addressProblem(), problem);
        QCOMPARE(section.saveButton()->isEnabled(), problem.isEmpty() && !address.isEmpty());
        QCOMPARE(section.checkButton()->isEnabled(), problem.isEmpty());
        if (!problem.isEmpty())
            QCOMPARE(section.messageLine()->text(), problem);
    }

    void savingStoresTheSettingsAndThePassword()
    {
        RelayServerSection section;
        QCOMPARE(section.passwordField()->placeholderText(), QStringLiteral("Your role’s password"));
        QTest::keyClicks(section.addressField(), QStringLiteral(" postgresql://ann@relay.example/quillmar "));
        QTest::keyClicks(section.passwordField(), QStringLiteral("s3cret"));
        QTest::keyClicks(section.caFileField(), QStringLiteral("/etc/relay-ca.pem"));
        section.saveButton()->click();

        auto &defaults = UserDefaults::standard();
        QCOMPARE(defaults.string(relayServerKey),
                 std::optional(QStringLiteral("postgresql://ann@relay.example/quillmar")));
        QCOMPARE(defaults.string(relayServerCAFileKey), std::optional(QStringLiteral("/etc/relay-ca.pem")));
        QCOMPARE(readKeychainItem(relayServerPasswordAccount), QStringLiteral("s3cret"));
        QCOMPARE(section.messageLine()->text(), QStringLiteral("Saved."));
        QVERIFY(section.passwordField()->text().isEmpty());
        // The tests keep secrets in private files, and the field says so.
        QCOMPARE(section.passwordField()->placeholderText(),
                 QStringLiteral("Saved in private files (no keyring runs)"));
        QVERIFY(!section.saveButton()->isEnabled());

        // An empty address goes back to the embedded store; the stored password stays for later.
        section.addressField()->clear();
        QTest::keyClick(section.addressField(), Qt::Key_Space);
        QTest::keyClick(section.addressField(), Qt::Key_Backspace);
        section.saveButton()->click();
        QVERIFY(!defaults.contains(relayServerKey));
        QCOMPARE(readKeychainItem(relayServerPasswordAccount), QStringLiteral("s3cret"));
    }

    void anotherServerTurnsHostingOff()
    {
        // A host on the shared transport, as the application has it.
        FakeBridge bridge;
        bridge.route("GET", QStringLiteral("/health"),
                     FakeBridge::Reply::json(
                         {{QStringLiteral("name"), QStringLiteral("Quillmar")},
                          {QStringLiteral("bridgeID"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")}}));
        bridge.route("GET", QStringLiteral("/settings"), FakeBridge::Reply::json({}));
        QTemporaryDir state;
        QFile token(state.filePath(QStringLiteral("pairing-token")));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("secret");
        token.close();
        ManualClock clock;
        CloudBridgeHostController::Options options;
        options.clock = &clock;
        options.port = bridge.port();
        options.stateFilePath = [folder = state.path()](const QString &name) { return folder + name.mid(6); };
        CloudBridgeHostController host(options);
        QVERIFY(runToEnd(host.setEnabled(true)).finished);
        QTRY_VERIFY_WITH_TIMEOUT(host.running(), 30000);

        RelayServerSection section;
        QTest::keyClicks(section.addressField(), QStringLiteral("postgresql://ann@relay.example/quillmar"));
        section.saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(host.status(), CloudHostText::accountChanged, 30000);
        QVERIFY(!UserDefaults::standard().boolFor(cloudHostEnabledKey));
        QTRY_VERIFY_WITH_TIMEOUT(!host.isHosting(), 30000);
    }

    void theCheckSignsInWithTheDrafts()
    {
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        RelayServerSection section;
        // The embedded store needs nothing.
        section.checkButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.messageLine()->text(),
                                  QStringLiteral("The embedded store works. It reaches only this computer."), 30000);
        QCOMPARE(section.messageLine()->kind(), MessageLine::Kind::Status);

        QTest::keyClicks(section.addressField(), m_postgres->address(PostgresFixture::firstRole));
        QTest::keyClicks(section.caFileField(), m_postgres->caFile());
        section.checkButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.messageLine()->text(),
                                  QStringLiteral("Enter the password of your role on the relay server."), 60000);
        QCOMPARE(section.messageLine()->kind(), MessageLine::Kind::Warning);

        QTest::keyClicks(section.passwordField(), QStringLiteral("wrong"));
        section.checkButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.messageLine()->text(),
                                  QStringLiteral("The relay server refused this role or password."), 60000);

        section.passwordField()->clear();
        QTest::keyClicks(section.passwordField(), m_postgres->password(PostgresFixture::firstRole));
        // What the check said of the old password does not hold for the new one.
        QCOMPARE(section.messageLine()->text(), QString());
        section.checkButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(section.messageLine()->text(), QStringLiteral("Signed in to the relay server."),
                                  60000);
        QCOMPARE(section.messageLine()->kind(), MessageLine::Kind::Status);
        // Checking saved nothing.
        QVERIFY(!UserDefaults::standard().contains(relayServerKey));
    }
};

QUILLMAR_TEST(RelayServerSectionTest)
#include "RelayServerSectionTest.moc"
