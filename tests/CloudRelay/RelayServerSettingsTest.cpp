#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "CloudRelay/SqliteCloudStore.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {
QString journalModeOf(const QString &path)
{
    QString mode;
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal-check"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next())
            mode = query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("journal-check"));
    return mode;
}
} // namespace

class RelayServerSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }
    void cleanup() { CloudBridgeTransport::replaceShared(nullptr); }

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("parsed"); // user@host:port/database, or the refusal's first words

        QTest::newRow("full") << "postgresql://ann@relay.example:6543/quillmar"
                              << "ann@relay.example:6543/quillmar";
        QTest::newRow("default port") << "postgresql://ann@relay.example/quillmar"
                                      << "ann@relay.example:5432/quillmar";
        QTest::newRow("short scheme") << "postgres://ann@10.0.0.2:5433/relay"
                                      << "ann@10.0.0.2:5433/relay";
        QTest::newRow("IPv6 host") << "postgresql://ann@[fd00::2]:5433/relay"
                                   << "ann@fd00::2:5433/relay";
        QTest::newRow("escaped user") << "postgresql://ann%2Bwork@relay.example/relay"
                                      << "ann+work@relay.example:5432/relay";
        QTest::newRow("password") << "postgresql://ann:secret@relay.example/relay"
                                  << "Remove the password";
        QTest::newRow("empty password") << "postgresql://ann:@relay.example/relay"
                                        << "Remove the password";
        QTest::newRow("no user") << "postgresql://relay.example/relay"
                                 << "The relay server address";
        QTest::newRow("no database") << "postgresql://ann@relay.example/"
                                     << "The relay server address";
        QTest::newRow("path below the database") << "postgresql://ann@relay.example/relay/x"
                                                 << "The relay server address";
        QTest::newRow("parameters could turn TLS off") << "postgresql://ann@relay.example/relay?sslmode=disable"
                                                       << "The relay server address";
        QTest::newRow("socket folder as host") << "postgresql://ann@%2Fvar%2Frun%2Fpostgresql/relay"
                                               << "The relay server address";
        QTest::newRow("fragment") << "postgresql://ann@relay.example/relay#x"
                                  << "The relay server address";
        QTest::newRow("other scheme") << "https://ann@relay.example/relay"
                                      << "The relay server address";
        QTest::newRow("not an address") << "relay.example"
                                        << "The relay server address";
    }

    void serverAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, parsed);
        try {
            const auto server = RelayServerAddress::parse(address);
            QCOMPARE(QStringLiteral("%1@%2:%3/%4").arg(server.user, server.host).arg(server.port).arg(server.database),
                     parsed);
        } catch (const QuillmarError &error) {
            QVERIFY2(error.localizedDescription().startsWith(parsed), qPrintable(error.localizedDescription()));
            QCOMPARE(error.domain(), cloudErrorDomain);
        }
    }

    void settingsChooseTheStore()
    {
        auto settings = RelayServerSettings::current();
        QCOMPARE(settings, RelayServerSettings());
        auto store = makeCloudStore(settings);
        QVERIFY(dynamic_cast<SqliteCloudStore *>(store.get()));
        QCOMPARE(store->accountDescription(), QStringLiteral("embedded relay store"));
        QVERIFY(!store->reachesOtherComputers());

        UserDefaults::standard().setString(relayServerKey, QStringLiteral(" postgresql://ann@relay.example/relay "));
        saveRelayServerPassword(QStringLiteral("s3cret"));
        settings = RelayServerSettings::current();
        QCOMPARE(settings.address, QStringLiteral("postgresql://ann@relay.example/relay"));
        QCOMPARE(settings.caFile, defaultRelayServerCAFile);
        QCOMPARE(settings.password, std::optional<QString>(QStringLiteral("s3cret")));
        store = makeCloudStore(settings);
        QVERIFY(dynamic_cast<PostgresCloudStore *>(store.get()));
        QCOMPARE(store->accountDescription(), QStringLiteral("relay server account"));

        UserDefaults::standard().setString(relayServerCAFileKey, QStringLiteral("/etc/quillmar/relay-ca.pem"));
        saveRelayServerPassword(QString());
        settings = RelayServerSettings::current();
        QCOMPARE(settings.caFile, QStringLiteral("/etc/quillmar/relay-ca.pem"));
        QCOMPARE(settings.password, std::nullopt);
    }

    void withoutAPasswordThereIsNoAccount()
    {
        UserDefaults::standard().setString(relayServerKey, QStringLiteral("postgresql://ann@127.0.0.1:1/relay"));
        // Nothing is asked of the server: there is nothing to sign in with.
        QCOMPARE(errorOf(CloudBridgeTransport::shared().requireAccount()).localizedDescription(),
                 CloudRelayText::account);

        UserDefaults::standard().setString(relayServerKey, QStringLiteral("postgresql://ann:pw@127.0.0.1:1/relay"));
        QVERIFY(errorOf(CloudBridgeTransport::shared().requireAccount())
                    .localizedDescription()
                    .startsWith(QStringLiteral("Remove the password")));
    }

    void changedSettingsAreAnotherAccount()
    {
        auto &transport = CloudBridgeTransport::shared();
        const auto embedded = transport.store();
        QSignalSpy changed(&transport, &CloudBridgeTransport::accountChanged);

        UserDefaults::standard().setString(relayServerKey, QStringLiteral("postgresql://ann@relay.example/relay"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(transport.store() != embedded);

        // The password lives elsewhere; the next account check notices it.
        saveRelayServerPassword(QStringLiteral("s3cret"));
        transport.reloadSettings();
        QCOMPARE(changed.count(), 2);
        transport.reloadSettings();
        QCOMPARE(changed.count(), 2);

        // The store's own notice reaches the transport's listeners too.
        Q_EMIT transport.store()->accountChanged();
        QCOMPARE(changed.count(), 3);
    }

    void theEmbeddedStoreIsPrivate()
    {
        const auto path = SqliteCloudStore::defaultPath();
        QCOMPARE(path, AppPaths::applicationSupport() + QStringLiteral("/Quillmar/Relay/relay.sqlite"));
        {
            SqliteCloudStore store;
            QCOMPARE(valueOf(store.accountStatus()), CloudAccountStatus::Available);
            valueOf(store.saveZone(QStringLiteral("z")));
        }
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(journalModeOf(path), QStringLiteral("wal"));
    }

    void theEmbeddedStoreSaysItReachesOnlyThisComputer()
    {
        const auto outcome = runToEnd(CloudBridgeTransport::shared().send(
            QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"), QStringLiteral("/health"), std::nullopt, 30));
        QVERIFY(outcome.error);
        QCOMPARE(failure(*outcome.error), storeFailure(CloudStoreErrorCode::ZoneNotFound));
        QVERIFY2(outcome.error->localizedDescription().contains(QStringLiteral("reaches only this computer")),
                 qPrintable(outcome.error->localizedDescription()));
    }

    // Two processes of the same user share the file: one's writes show in the other's change feed.
    void twoEmbeddedStoresShareTheirRecords()
    {
        SqliteCloudStore first;
        SqliteCloudStore second;
        valueOf(first.saveZone(QStringLiteral("z")));
        CloudRecord record(QStringLiteral("Thing"), {QStringLiteral("z"), QStringLiteral("r")});
        valueOf(first.saveRecord(record));
        QCOMPARE(valueOf(second.fetchZoneChanges(QStringLiteral("z"), std::nullopt, 10)).modified.size(), 1);
    }

    void changeBatchesStayWithinMemory()
    {
        SqliteCloudStore store(TestEnvironment::current()->home() + QStringLiteral("/batches.sqlite"));
        valueOf(store.saveZone(QStringLiteral("z")));
        const TemporaryAsset file(QByteArray(cloudSizeLimit, 'x'));
        for (int index = 0; index < 3; ++index) {
            CloudRecord record(QStringLiteral("Thing"), {QStringLiteral("z"), QString::number(index)});
            record.set(QStringLiteral("input"), CloudAsset::file(file.path()));
            valueOf(store.saveRecord(record));
        }
        // Two assets fit in a batch, a third would pass the bound: it comes in the next one.
        const auto first = valueOf(store.fetchZoneChanges(QStringLiteral("z"), std::nullopt, 100));
        QCOMPARE(first.modified.size(), 2);
        QVERIFY(first.moreComing);
        const auto second = valueOf(store.fetchZoneChanges(QStringLiteral("z"), first.token, 100));
        QCOMPARE(second.modified.size(), 1);
        QVERIFY(!second.moreComing);
    }
};

QUILLMAR_TEST(RelayServerSettingsTest)
#include "RelayServerSettingsTest.moc"
