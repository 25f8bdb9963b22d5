#include "CloudRelay/PostgresCloudStore.h"

#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/RelayServerError.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QUuid>

Q_DECLARE_METATYPE(RelayServerFailure)

namespace {
QString newZone()
{
    return QStringLiteral("zone-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The failure of a statement run on a raw connection; empty when it succeeded.
QString failureOf(const PostgresFixture::Parameters &parameters, const QString &statement)
{
    try {
        PostgresFixture::run(parameters, statement);
        return {};
    } catch (const QuillmarError &error) {
        return error.localizedDescription();
    }
}
} // namespace

// What only the relay server adds: one role per user kept apart by row-level security, TLS that
// verifies the server, SCRAM passwords, and the account rules.
class PostgresCloudStoreTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PostgresFixture> m_postgres;

    std::shared_ptr<CloudStore> storeAs(const QString &role)
    {
        return std::make_shared<PostgresCloudStore>(m_postgres->settings(role));
    }

    std::shared_ptr<CloudStore> storeWith(RelayServerSettings settings)
    {
        return std::make_shared<PostgresCloudStore>(settings);
    }

    static CloudAccountStatus statusOf(const std::shared_ptr<CloudStore> &store)
    {
        return valueOf(store->accountStatus());
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        startPostgres(m_postgres, __FILE__, __LINE__);
    }

    void cleanupTestCase() { m_postgres.reset(); }

    void eachUserSeesOnlyTheirOwnRecords()
    {
        const auto alice = storeAs(PostgresFixture::firstRole);
        const auto bob = storeAs(PostgresFixture::secondRole);
        const auto zone = newZone();
        valueOf(alice->saveZone(zone));
        CloudRecord record(QStringLiteral("Thing"), {zone, QStringLiteral("secret")});
        record.set(QStringLiteral("text"), QStringLiteral("alice's"));
        valueOf(alice->saveRecord(record));

        QVERIFY(!valueOf(bob->allZones()).contains(zone));
        const auto zoneNotFound = storeFailure(CloudStoreErrorCode::ZoneNotFound);
        QCOMPARE(failure(errorOf(bob->fetchRecord(record.recordID()))), zoneNotFound);
        QCOMPARE(failure(errorOf(bob->saveRecord(CloudRecord(QStringLiteral("Thing"), record.recordID())))),
                 zoneNotFound);
        QCOMPARE(failure(errorOf(bob->fetchZoneChanges(zone, std::nullopt, 100))), zoneNotFound);
        QCOMPARE(failure(errorOf(bob->deleteZone(zone))), zoneNotFound);

        // The same zone name is bob's own zone, apart from alice's.
        valueOf(bob->saveZone(zone));
        QCOMPARE(failure(errorOf(bob->fetchRecord(record.recordID()))), storeFailure(CloudStoreErrorCode::UnknownItem));
        valueOf(bob->deleteZone(zone));
        QCOMPARE(valueOf(alice->fetchRecord(record.recordID())).string(QStringLiteral("text")).value_or(QString()),
                 QStringLiteral("alice's"));

        // Below the store, the server itself keeps bob out of alice's rows.
        const auto asBob = m_postgres->clientParameters(PostgresFixture::secondRole);
        QCOMPARE(PostgresFixture::run(asBob, QStringLiteral("SELECT count(*) FROM fields WHERE zone = '%1'").arg(zone)),
                 (QList<QStringList>{{QStringLiteral("0")}}));
        QCOMPARE(PostgresFixture::run(asBob, QStringLiteral("UPDATE records SET type = 'x' RETURNING name")),
                 QList<QStringList>());
        QCOMPARE(PostgresFixture::run(asBob, QStringLiteral("DELETE FROM zones RETURNING name")), QList<QStringList>());
        QVERIFY(failureOf(asBob, QStringLiteral("INSERT INTO zones (owner, name, incarnation) VALUES ('%1', 'z', 'i')")
                                     .arg(PostgresFixture::firstRole))
                    .contains(QStringLiteral("row-level security")));
        QVERIFY(!failureOf(asBob, QStringLiteral("CREATE TABLE public.mine (x int)")).isEmpty());
        QCOMPARE(valueOf(alice->fetchRecord(record.recordID())).recordType(), QStringLiteral("Thing"));
    }

    void onlyVerifiedTLSConnects()
    {
        // The server takes no connection without TLS.
        auto plain = m_postgres->clientParameters(PostgresFixture::firstRole);
        plain.append(std::pair<QByteArray, QByteArray>("sslmode", "disable"));
        QVERIFY(failureOf(plain, QStringLiteral("SELECT 1")).contains(QStringLiteral("no encryption")));

        // A server that stops offering TLS is refused, not spoken to in the clear.
        m_postgres->administer(QStringLiteral("ALTER SYSTEM SET ssl = off"));
        m_postgres->administer(QStringLiteral("SELECT pg_reload_conf()"));
        QTRY_COMPARE_WITH_TIMEOUT(m_postgres->administer(QStringLiteral("SHOW ssl")),
                                  (QList<QStringList>{{QStringLiteral("off")}}), 30'000);
        const auto cleartext = errorOf(storeAs(PostgresFixture::firstRole)->accountStatus());
        m_postgres->administer(QStringLiteral("ALTER SYSTEM RESET ssl"));
        m_postgres->administer(QStringLiteral("SELECT pg_reload_conf()"));
        const auto settings = m_postgres->settings(PostgresFixture::firstRole);
        QCOMPARE(cleartext.localizedDescription(),
                 relayServerSentence(RelayServerFailure::NoTLS, RelayServerAddress::parse(settings.address),
                                     settings.caFile));
        QCOMPARE(cleartext.domain(), cloudErrorDomain);
        const auto status = [this] {
            return runToEnd(storeAs(PostgresFixture::firstRole)->accountStatus())
                .value.value_or(CloudAccountStatus::CouldNotDetermine);
        };
        QTRY_COMPARE_WITH_TIMEOUT(status(), CloudAccountStatus::Available, 30'000);
    }

    // Real failures of a real server, each told in the sentence of its class, wherever the relay reads it.
    // Empty cells are the fixture's own: the first role's password, the server's port, its authority.
    void aFailureToSignInIsToldInOneSentence_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<RelayServerFailure>("failure");

        const auto alice = PostgresFixture::firstRole;
        const auto database = PostgresFixture::database;
        using F = RelayServerFailure;
        QTest::newRow("a wrong password") << alice << "wrong"
                                          << "127.0.0.1" << 0 << database << "" << F::RefusedCredentials;
        QTest::newRow("a role the server does not know") << "quillmar_nobody"
                                                         << "anything"
                                                         << "127.0.0.1" << 0 << database << "" << F::RefusedCredentials;
        QTest::newRow("a database the server does not have") << alice << ""
                                                             << "127.0.0.1" << 0 << "quillmar_missing"
                                                             << "" << F::MissingDatabase;
        QTest::newRow("a port nothing listens on") << alice << ""
                                                   << "127.0.0.1" << 1 << database << "" << F::NoAnswer;
        QTest::newRow("another authority") << alice << ""
                                           << "127.0.0.1" << 0 << database << "other" << F::UntrustedCertificate;
        QTest::newRow("a missing authority file") << alice << ""
                                                  << "127.0.0.1" << 0 << database << "gone" << F::UnreadableAuthority;
        QTest::newRow("a name the certificate does not carry") << alice << ""
                                                               << "localhost" << 0 << database << "" << F::NameMismatch;
    }

    void aFailureToSignInIsToldInOneSentence()
    {
        QFETCH(QString, role);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, database);
        QFETCH(QString, caFile);
        QFETCH(RelayServerFailure, failure);

        if (password.isEmpty())
            password = m_postgres->password(PostgresFixture::firstRole);
        if (port == 0)
            port = m_postgres->port();
        caFile = caFile == u"other"  ? m_postgres->otherCAFile()
                 : caFile == u"gone" ? m_postgres->caFile() + QStringLiteral(".gone")
                                     : m_postgres->caFile();
        const RelayServerSettings settings{
            QStringLiteral("postgresql://%1@%2:%3/%4").arg(role, host).arg(port).arg(database), caFile, password};
        const auto sentence =
            relayServerSentence(failure, RelayServerAddress::parse(settings.address), settings.caFile);
        const auto store = storeWith(settings);
        const auto refused = errorOf(store->accountStatus());
        QCOMPARE(refused.localizedDescription(), sentence);
        QCOMPARE(refused.domain(), cloudErrorDomain);
        // Hosting, the search for hosts and the client's requests all begin here.
        CloudBridgeTransport transport(store);
        QCOMPARE(errorOf(transport.requireAccount()).localizedDescription(), sentence);
        QCOMPARE(errorOf(transport.hosts()).localizedDescription(), sentence);
    }

    void theSetupScriptRunsAgainAndChangesPasswords()
    {
        const auto alice = storeAs(PostgresFixture::firstRole);
        const auto zone = newZone();
        valueOf(alice->saveZone(zone));
        const auto before = m_postgres->settings(PostgresFixture::secondRole);
        QVERIFY2(m_postgres->setUp({{PostgresFixture::secondRole, QStringLiteral("a new \"password\" for bob")},
                                    {QStringLiteral("quillmar_carol"), QStringLiteral("carol's")}}),
                 qPrintable(m_postgres->error()));
        QCOMPARE(errorOf(storeWith(before)->accountStatus()).localizedDescription(),
                 QStringLiteral("The relay server refused this role or password."));
        QCOMPARE(statusOf(storeAs(PostgresFixture::secondRole)), CloudAccountStatus::Available);
        QCOMPARE(statusOf(storeAs(QStringLiteral("quillmar_carol"))), CloudAccountStatus::Available);
        QVERIFY(valueOf(alice->allZones()).contains(zone));
    }

    // A first run and a run again say only that the database is ready: what already exists is no news.
    void theSetupScriptSaysOnlyThatItIsReady()
    {
        const auto database = QStringLiteral("quillmar_fresh");
        const auto role = QStringLiteral("quillmar_dave");
        const auto ready = QStringLiteral("The relay server database %1 is ready for: %2\n").arg(database, role);
        for (const auto *run : {"first", "again"}) {
            QVERIFY2(m_postgres->setUp({{role, QStringLiteral("dave's")}}, database), qPrintable(m_postgres->error()));
            QVERIFY2(m_postgres->output() == ready, qPrintable(QString::fromLatin1(run) + ": " + m_postgres->output()));
        }
    }

    void aRoleThatPassesRowSecurityIsRefused()
    {
        const auto role = QStringLiteral("quillmar_admin");
        m_postgres->administer(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        m_postgres->administer(
            QStringLiteral("CREATE ROLE %1 LOGIN BYPASSRLS PASSWORD 'admin-password' IN ROLE quillmar_relay_users")
                .arg(role));
        auto settings = m_postgres->settings(PostgresFixture::firstRole);
        settings.address.replace(PostgresFixture::firstRole, role);
        settings.password = QStringLiteral("admin-password");
        const auto refused = errorOf(storeWith(settings)->accountStatus());
        QVERIFY2(refused.localizedDescription().contains(QStringLiteral("can read every user's records")),
                 qPrintable(refused.localizedDescription()));
    }
};

QUILLMAR_TEST(PostgresCloudStoreTest)
#include "PostgresCloudStoreTest.moc"
