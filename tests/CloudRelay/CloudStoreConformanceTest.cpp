#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "CloudRelay/PostgresCloudStore.h"
#include "CloudRelay/SqliteCloudStore.h"
#include "FakeCloudStore.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

namespace {
const QString type = QStringLiteral("Thing");

QString newZone()
{
    return QStringLiteral("zone-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Bytes that differ along their length, so a shifted or truncated copy shows.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char((index * 7 + index / 251) & 0xff);
    return bytes;
}

QStringList namesOf(const CloudZoneChanges &changes)
{
    QStringList names;
    for (const auto &result : changes.modified)
        names.append(result.recordID.name);
    return names;
}

// Runs the statement on the embedded store's file past the store, as another program may have written it.
void writeBehindTheStore(const QString &path, const QString &statement, const QVariantList &parameters)
{
    const auto connection = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        QVERIFY2(database.open(), qPrintable(database.lastError().text()));
        QSqlQuery query(database);
        QVERIFY2(query.prepare(statement), qPrintable(query.lastError().text()));
        for (const auto &parameter : parameters)
            query.addBindValue(parameter);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(connection);
}

QCoro::Task<void> writeRecords(std::shared_ptr<CloudStore> store, QString zone, QString prefix, int count,
                               std::shared_ptr<QMap<QString, qint64>> finalVersions)
{
    for (int index = 0; index < count; ++index) {
        const auto name = prefix + QString::number(index);
        CloudRecord record(type, {zone, name});
        record.set(QStringLiteral("version"), qint64(1));
        auto saved = co_await store->saveRecord(record);
        (*finalVersions)[name] = 1;
        if (index % 3 == 0) {
            saved.set(QStringLiteral("version"), qint64(2));
            co_await store->saveRecord(saved);
            (*finalVersions)[name] = 2;
        }
    }
}

struct FeedState
{
    QMap<QString, qint64> seen;
    int largestBatch = 0;
    int writersLeft = 2;
};

QCoro::Task<void> followChanges(std::shared_ptr<CloudStore> store, QString zone, std::shared_ptr<FeedState> state)
{
    std::optional<CloudChangeToken> token;
    // Reads while the writers write, then until a read begun after their last write says nothing more waits.
    for (bool finished = false; !finished;) {
        const bool writersDone = state->writersLeft == 0;
        const auto changes = co_await store->fetchZoneChanges(zone, token, 100);
        state->largestBatch = std::max(state->largestBatch, int(changes.modified.size()));
        for (const auto &result : changes.modified)
            state->seen[result.recordID.name] = result.record->integer(QStringLiteral("version")).value_or(0);
        token = changes.token;
        finished = writersDone && !changes.moreComing;
    }
}

QCoro::Task<void> markDone(QCoro::Task<void> writer, std::shared_ptr<FeedState> state)
{
    co_await writer;
    --state->writersLeft;
}
} // namespace

// One suite for every store: what the relay relies on must hold the same in each.
class CloudStoreConformanceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PostgresFixture> m_postgres;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_backend;
    QString m_zone;

    // The store to test, or null after the test was skipped or failed.
    std::shared_ptr<CloudStore> storeFor(const QString &backend)
    {
        if (backend == QLatin1String("fake"))
            return std::make_shared<FakeCloudStore>();
        if (backend == QLatin1String("sqlite"))
            return std::make_shared<SqliteCloudStore>(m_folder->filePath(QStringLiteral("relay.sqlite")));
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return nullptr;
        return std::make_shared<PostgresCloudStore>(m_postgres->settings(PostgresFixture::firstRole));
    }

    // The store of the current row with a new zone of its own in m_zone; null after a skip or failure.
    std::shared_ptr<CloudStore> storeWithZone()
    {
        QFETCH(QString, backend);
        m_backend = backend;
        auto store = storeFor(backend);
        if (!store)
            return nullptr;
        m_zone = newZone();
        valueOf(store->saveZone(m_zone));
        return store;
    }

    // Another connection to the same records: another process or computer of the same user.
    std::shared_ptr<CloudStore> secondConnection(std::shared_ptr<CloudStore> first)
    {
        return m_backend == QLatin1String("fake") ? first : storeFor(m_backend);
    }

    static void backends()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("fake") << "fake";
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgres") << "postgres";
    }

    static CloudRecord created(CloudStore &store, const QString &zone, const QString &name, qint64 version = 1)
    {
        CloudRecord record(type, {zone, name});
        record.set(QStringLiteral("version"), version);
        return valueOf(store.saveRecord(record));
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_folder = std::make_unique<QTemporaryDir>();
    }

    void cleanupTestCase() { m_postgres.reset(); }

    void zonesAreSavedListedAndDeleted_data() { backends(); }
    void zonesAreSavedListedAndDeleted()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        valueOf(store->saveZone(zone)); // saving again changes nothing
        QVERIFY(valueOf(store->allZones()).contains(zone));
        created(*store, zone, QStringLiteral("a"));

        valueOf(store->deleteZone(zone));
        QVERIFY(!valueOf(store->allZones()).contains(zone));
        const auto zoneNotFound = storeFailure(CloudStoreErrorCode::ZoneNotFound);
        QCOMPARE(failure(errorOf(store->fetchRecord({zone, QStringLiteral("a")}))), zoneNotFound);
        QCOMPARE(failure(errorOf(store->deleteZone(zone))), zoneNotFound);
        QCOMPARE(failure(errorOf(store->saveRecord(CloudRecord(type, {zone, QStringLiteral("b")})))), zoneNotFound);
        QCOMPARE(failure(errorOf(store->fetchZoneChanges(zone, std::nullopt, 100))), zoneNotFound);

        // A zone made again starts empty.
        valueOf(store->saveZone(zone));
        QCOMPARE(failure(errorOf(store->fetchRecord({zone, QStringLiteral("a")}))),
                 storeFailure(CloudStoreErrorCode::UnknownItem));
    }

    void typedFieldsComeBackAsSaved_data() { backends(); }
    void typedFieldsComeBackAsSaved()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        const QByteArray binary("\x00\x01\xff\"'\\", 6);
        const TemporaryAsset file(binary);
        const TemporaryAsset emptyFile(QByteArray{});
        const auto date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);

        CloudRecord record(type, {zone, QStringLiteral("typed")});
        record.set(QStringLiteral("text"), QStringLiteral("héllo ✓ \"quoted\" 'single'"));
        record.set(QStringLiteral("empty"), QString());
        record.set(QStringLiteral("date"), date);
        record.set(QStringLiteral("low"), std::numeric_limits<qint64>::min());
        record.set(QStringLiteral("high"), std::numeric_limits<qint64>::max());
        record.set(QStringLiteral("asset"), CloudAsset::file(file.path()));
        record.set(QStringLiteral("nothing"), CloudAsset::file(emptyFile.path()));
        const auto before = store->now();
        const auto saved = valueOf(store->saveRecord(record));
        QVERIFY(!saved.changeTag().isEmpty());
        QVERIFY(saved.changedKeys().isEmpty());
        QVERIFY(saved.modificationDate());
        QVERIFY(qAbs(saved.modificationDate()->msecsTo(before)) < 60'000);

        const auto fetched = valueOf(store->fetchRecord({zone, QStringLiteral("typed")}));
        QCOMPARE(fetched.recordType(), type);
        QCOMPARE(fetched.changeTag(), saved.changeTag());
        QCOMPARE(fetched.modificationDate(), saved.modificationDate());
        QCOMPARE(fetched.string(QStringLiteral("text")), record.string(QStringLiteral("text")));
        QCOMPARE(fetched.string(QStringLiteral("empty")).value_or(QStringLiteral("missing")), QString());
        QCOMPARE(fetched.date(QStringLiteral("date")).value_or(QDateTime()), date);
        QCOMPARE(fetched.integer(QStringLiteral("low")).value_or(0), std::numeric_limits<qint64>::min());
        QCOMPARE(fetched.integer(QStringLiteral("high")).value_or(0), std::numeric_limits<qint64>::max());
        QCOMPARE(readCloudAsset(fetched, QStringLiteral("asset")), binary);
        QVERIFY(fetched.asset(QStringLiteral("nothing")));
        QCOMPARE(readCloudAsset(fetched, QStringLiteral("nothing")), QByteArray());
        // A field of another type reads as missing.
        QVERIFY(!fetched.integer(QStringLiteral("text")));
        QCOMPARE(fetched.keys().size(), 7);
    }

    void savesAreCompareAndSwap_data() { backends(); }
    void savesAreCompareAndSwap()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        const CloudRecordID id{zone, QStringLiteral("shared")};
        created(*store, zone, id.name);

        auto mine = valueOf(store->fetchRecord(id));
        auto theirs = valueOf(store->fetchRecord(id));
        mine.set(QStringLiteral("version"), qint64(2));
        mine = valueOf(store->saveRecord(mine));
        theirs.set(QStringLiteral("version"), qint64(3));
        const auto changed = storeFailure(CloudStoreErrorCode::ServerRecordChanged);
        QCOMPARE(failure(errorOf(store->saveRecord(theirs))), changed);
        QCOMPARE(valueOf(store->fetchRecord(id)).integer(QStringLiteral("version")).value_or(-1), qint64(2));

        // The copy that the last save returned is current, so it saves again.
        mine.set(QStringLiteral("version"), qint64(4));
        QCOMPARE(valueOf(store->saveRecord(mine)).integer(QStringLiteral("version")).value_or(-1), qint64(4));

        // A new record cannot take a name that exists.
        CloudRecord again(type, id);
        QCOMPARE(failure(errorOf(store->saveRecord(again))), changed);

        // A fetched record whose zone was removed and made again no longer exists.
        valueOf(store->deleteZone(zone));
        valueOf(store->saveZone(zone));
        QCOMPARE(failure(errorOf(store->saveRecord(mine))), storeFailure(CloudStoreErrorCode::UnknownItem));
    }

    void concurrentCreatesLetOneWin_data() { backends(); }
    void concurrentCreatesLetOneWin()
    {
        auto first = storeWithZone();
        if (!first)
            return;
        const auto zone = m_zone;
        auto second = secondConnection(first);
        for (int round = 0; round < 5; ++round) {
            const CloudRecordID id{zone, QStringLiteral("race-%1").arg(round)};
            CloudRecord one(type, id);
            one.set(QStringLiteral("writer"), QStringLiteral("one"));
            CloudRecord two(type, id);
            two.set(QStringLiteral("writer"), QStringLiteral("two"));
            // Both are under way before either is awaited.
            auto racingOne = first->saveRecord(one);
            auto racingTwo = second->saveRecord(two);
            const auto outcomeOne = runToEnd(std::move(racingOne));
            const auto outcomeTwo = runToEnd(std::move(racingTwo));
            QCOMPARE(int(outcomeOne.value.has_value()) + int(outcomeTwo.value.has_value()), 1);
            const auto &lost = outcomeOne.value ? outcomeTwo.error : outcomeOne.error;
            QVERIFY(lost);
            QCOMPARE(failure(*lost), storeFailure(CloudStoreErrorCode::ServerRecordChanged));
            const auto winner = outcomeOne.value ? QStringLiteral("one") : QStringLiteral("two");
            QCOMPARE(valueOf(first->fetchRecord(id)).string(QStringLiteral("writer")), winner);
        }
    }

    void removedFieldsStayRemoved_data() { backends(); }
    void removedFieldsStayRemoved()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        const CloudRecordID id{zone, QStringLiteral("fields")};
        const TemporaryAsset file("body");
        CloudRecord record(type, id);
        record.set(QStringLiteral("keep"), QStringLiteral("kept"));
        record.set(QStringLiteral("output"), CloudAsset::file(file.path()));
        record.set(QStringLiteral("code"), qint64(200));
        valueOf(store->saveRecord(record));

        auto fetched = valueOf(store->fetchRecord(id));
        fetched.remove(QStringLiteral("output"));
        fetched.remove(QStringLiteral("code"));
        fetched.remove(QStringLiteral("never-set"));
        valueOf(store->saveRecord(fetched));
        const auto after = valueOf(store->fetchRecord(id));
        QCOMPARE(after.keys(), QStringList{QStringLiteral("keep")});
        QCOMPARE(readCloudAsset(after, QStringLiteral("output")), QByteArray());
    }

    void changeFeedPagesAndExpires_data() { backends(); }
    void changeFeedPagesAndExpires()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        for (int index = 0; index < 5; ++index)
            created(*store, zone, QStringLiteral("r%1").arg(index));

        auto page = valueOf(store->fetchZoneChanges(zone, std::nullopt, 2));
        QCOMPARE(namesOf(page), (QStringList{QStringLiteral("r0"), QStringLiteral("r1")}));
        QVERIFY(page.moreComing);
        page = valueOf(store->fetchZoneChanges(zone, page.token, 2));
        QCOMPARE(namesOf(page), (QStringList{QStringLiteral("r2"), QStringLiteral("r3")}));
        page = valueOf(store->fetchZoneChanges(zone, page.token, 2));
        QCOMPARE(namesOf(page), QStringList{QStringLiteral("r4")});
        QVERIFY(!page.moreComing);
        const auto caughtUp = valueOf(store->fetchZoneChanges(zone, page.token, 2));
        QVERIFY(caughtUp.modified.isEmpty());
        QCOMPARE(caughtUp.token, page.token);

        // A changed record comes again, once, as it is now.
        auto first = valueOf(store->fetchRecord({zone, QStringLiteral("r0")}));
        first.set(QStringLiteral("version"), qint64(2));
        valueOf(store->saveRecord(first));
        first.set(QStringLiteral("version"), qint64(3));
        // A stale copy writes nothing, so the feed shows no change for it.
        QCOMPARE(failure(errorOf(store->saveRecord(first))), storeFailure(CloudStoreErrorCode::ServerRecordChanged));
        auto second = valueOf(store->fetchRecord({zone, QStringLiteral("r0")}));
        second.set(QStringLiteral("version"), qint64(4));
        valueOf(store->saveRecord(second));
        const auto changed = valueOf(store->fetchZoneChanges(zone, caughtUp.token, 2));
        QCOMPARE(namesOf(changed), QStringList{QStringLiteral("r0")});
        QCOMPARE(changed.modified.first().record->integer(QStringLiteral("version")).value_or(-1), qint64(4));

        // Without a limit the whole zone comes at once.
        QCOMPARE(valueOf(store->fetchZoneChanges(zone, std::nullopt, 0)).modified.size(), 5);

        const auto expired = storeFailure(CloudStoreErrorCode::ChangeTokenExpired);
        QCOMPARE(failure(errorOf(store->fetchZoneChanges(zone, CloudChangeToken{QStringLiteral("junk")}, 2))), expired);
        valueOf(store->deleteZone(zone));
        valueOf(store->saveZone(zone));
        QCOMPARE(failure(errorOf(store->fetchZoneChanges(zone, changed.token, 2))), expired);
        QVERIFY(valueOf(store->fetchZoneChanges(zone, std::nullopt, 2)).modified.isEmpty());
    }

    void changeFeedMissesNothingUnderTwoWriters_data() { backends(); }
    void changeFeedMissesNothingUnderTwoWriters()
    {
        auto first = storeWithZone();
        if (!first)
            return;
        const auto zone = m_zone;
        auto second = secondConnection(first);
        auto reader = secondConnection(first);

        auto finalVersions = std::make_shared<QMap<QString, qint64>>();
        auto state = std::make_shared<FeedState>();
        auto following = followChanges(reader, zone, state);
        detach(markDone(writeRecords(first, zone, QStringLiteral("a-"), 150, finalVersions), state));
        detach(markDone(writeRecords(second, zone, QStringLiteral("b-"), 150, finalVersions), state));
        valueOf(std::move(following));

        QCOMPARE(finalVersions->size(), 300);
        QCOMPARE(state->seen, *finalVersions);
        QVERIFY(state->largestBatch <= 100);
    }

    // Records r0, r1, … get these seqs in the embedded file, as another writer may have left them.
    void changeFeedReadsAroundOddSeqs_data()
    {
        QTest::addColumn<QVariantList>("seqs");
        QTest::addColumn<QStringList>("expected");
        const auto soon = QStringLiteral("soon");
        QTest::newRow("text") << QVariantList{1, soon, 3} << QStringList{"r0", "r2"};
        QTest::newRow("fraction") << QVariantList{1, 2.5, 3} << QStringList{"r0", "r2"};
        QTest::newRow("shared") << QVariantList{1, 2, 2} << QStringList{"r0", "r1", "r2"};
        QTest::newRow("shared among odd ones")
            << QVariantList{soon, 2, 2, 2.5, 5, 4} << QStringList{"r1", "r2", "r5", "r4"};
    }
    void changeFeedReadsAroundOddSeqs()
    {
        QFETCH(QVariantList, seqs);
        QFETCH(QStringList, expected);
        const auto path = m_folder->filePath(QStringLiteral("relay.sqlite"));
        SqliteCloudStore store(path);
        const auto zone = newZone();
        valueOf(store.saveZone(zone));
        for (int index = 0; index < seqs.size(); ++index) {
            // Records with one seq would interleave their fields if read by seq and field alone.
            const auto name = QStringLiteral("r%1").arg(index);
            CloudRecord record(type, {zone, name});
            record.set(QStringLiteral("first"), name);
            record.set(QStringLiteral("second"), name);
            valueOf(store.saveRecord(record));
            writeBehindTheStore(path, QStringLiteral("UPDATE records SET seq = ? WHERE zone = ? AND name = ?"),
                                {seqs.at(index), zone, name});
        }

        const auto all = valueOf(store.fetchZoneChanges(zone, std::nullopt, 0));
        QCOMPARE(namesOf(all), expected);
        for (const auto &result : all.modified) {
            QCOMPARE(result.record->keys(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
            QCOMPARE(result.record->string(QStringLiteral("second")), result.recordID.name);
        }

        // Page by page the feed gives the same records, then nothing more from where it ended.
        QStringList paged;
        std::optional<CloudChangeToken> token;
        for (bool more = true; more && paged.size() <= expected.size();) {
            const auto page = valueOf(store.fetchZoneChanges(zone, token, 1));
            paged += namesOf(page);
            token = page.token;
            more = page.moreComing;
        }
        QCOMPARE(paged, expected);
        QVERIFY(valueOf(store.fetchZoneChanges(zone, token, 0)).modified.isEmpty());
    }

    void assetsUpToTheLimitComeBackWhole_data() { backends(); }
    void assetsUpToTheLimitComeBackWhole()
    {
        auto store = storeWithZone();
        if (!store)
            return;
        const auto zone = m_zone;
        {
            const auto bytes = patterned(cloudSizeLimit);
            const TemporaryAsset file(bytes);
            CloudRecord record(type, {zone, QStringLiteral("large")});
            record.set(QStringLiteral("input"), CloudAsset::file(file.path()));
            valueOf(store->saveRecord(record));
            const auto fetched = valueOf(store->fetchRecord(record.recordID()));
            QCOMPARE(readCloudAsset(fetched, QStringLiteral("input")), bytes);
        }
        // One byte more is stored, but comes back as its size only, and reading it is refused.
        const TemporaryAsset file(patterned(cloudSizeLimit + 1));
        CloudRecord record(type, {zone, QStringLiteral("larger")});
        record.set(QStringLiteral("input"), CloudAsset::file(file.path()));
        valueOf(store->saveRecord(record));
        const auto fetched = valueOf(store->fetchRecord(record.recordID()));
        QCOMPARE(fetched.asset(QStringLiteral("input"))->fetchedSize().value_or(0), cloudSizeLimit + 1);
        QVERIFY_THROWS_EXCEPTION(QuillmarError, readCloudAsset(fetched, QStringLiteral("input")));
    }

    void accountIsAvailableOnTheStoresClock_data() { backends(); }
    void accountIsAvailableOnTheStoresClock()
    {
        QFETCH(QString, backend);
        auto store = storeFor(backend);
        if (!store)
            return;
        QCOMPARE(valueOf(store->accountStatus()), CloudAccountStatus::Available);
        QVERIFY(qAbs(store->now().msecsTo(QDateTime::currentDateTimeUtc())) < 60'000);
    }
};

QUILLMAR_TEST(CloudStoreConformanceTest)
#include "CloudStoreConformanceTest.moc"
