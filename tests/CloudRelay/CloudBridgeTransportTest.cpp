#include "CloudRelay/CloudBridgeTransport.h"

#include "BridgeClient/Remote.h"
#include "CloudRelay/CloudRelay.h"
#include "FakeCloudStore.h"
#include "Platform/UserDefaults.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QJsonDocument>

namespace {
const QString hostID = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QString zone = cloudZoneName(hostID);
const QString queuePath = QStringLiteral("/queue/submit");
const QByteArray queueBody = R"({"id":"q1","text":"hello"})";

// What the host does to the exchange record when the client fetches it for the n-th time (from 1).
struct HostStep
{
    int atFetch = 1;
    QString state = QStringLiteral("done");
    std::optional<QByteArray> output;
    std::optional<qint64> code;
};

} // namespace

Q_DECLARE_METATYPE(HostStep)
Q_DECLARE_METATYPE(CloudValue)

namespace {
struct HostScript
{
    QList<HostStep> steps;
    int fetches = 0;
    QList<CloudRecord> seen; // the record as each of the client's fetches found it
    CancellationToken cancelAtFirstFetch;
    bool cancel = false;
};

QCoro::Task<void> writeAsHost(CloudStore *store, CloudRecordID recordID, HostStep step)
{
    auto record = co_await store->fetchRecord(recordID);
    record.set(QStringLiteral("state"), step.state);
    if (step.code)
        record.set(QStringLiteral("code"), *step.code);
    if (step.output)
        co_await saveWithAsset(store, record, QStringLiteral("output"), *step.output);
    else
        co_await store->saveRecord(record);
}

QCoro::Task<void> hostTurn(CloudStore *store, CloudRecordID recordID, std::shared_ptr<HostScript> script)
{
    if (recordID.name == cloudHostRecordName)
        co_return;
    ++script->fetches;
    script->seen.append(co_await store->fetchRecord(recordID));
    if (script->cancel)
        script->cancelAtFirstFetch.cancel();
    for (const auto &step : script->steps) {
        if (step.atFetch == script->fetches)
            co_await writeAsHost(store, recordID, step);
    }
}
} // namespace

class CloudBridgeTransportTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeCloudStore> m_store;
    std::unique_ptr<CloudBridgeTransport> m_transport;
    std::shared_ptr<HostScript> m_host;

    void publishHost(std::optional<qint64> enabled = 1, std::optional<int> secondsAgo = 0,
                     const QString &name = QStringLiteral("Studio"), const QString &zoneName = zone)
    {
        ::publishHost(*m_store, zoneName, enabled, secondsAgo, name);
    }

    // The host plays these steps on the client's polls of the exchange record.
    void hostPlays(QList<HostStep> steps)
    {
        m_host->steps = std::move(steps);
        m_store->beforeFetch = [store = &m_store->backing(), script = m_host](const CloudRecordID &recordID) {
            return hostTurn(store, recordID, script);
        };
    }

    QList<CloudRecord> exchangeRecords()
    {
        QList<CloudRecord> records;
        for (const auto &result : valueOf(m_store->backing().fetchZoneChanges(zone, std::nullopt, 0)).modified) {
            if (result.record->recordType() == cloudExchangeRecordType)
                records.append(*result.record);
        }
        return records;
    }

    Outcome<CloudBridgeReply> send(const QString &path, const std::optional<QByteArray> &body, double timeout = 35)
    {
        return runToEnd(m_transport->send(hostID, path, body, timeout));
    }

    static QDateTime storeNow() { return QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC); }

    static QString textOf(const Outcome<CloudBridgeReply> &outcome)
    {
        return outcome.error ? outcome.error->localizedDescription() : QStringLiteral("no failure");
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_store = std::make_shared<FakeCloudStore>();
        m_transport = std::make_unique<CloudBridgeTransport>(m_store, m_store->timer());
        m_host = std::make_shared<HostScript>();
    }

    void cleanup()
    {
        m_transport.reset();
        m_store.reset();
        // However a send ended, its temporary file is gone.
        QCOMPARE(QDir(temporaryAssetFolder()).entryList(QDir::Files), QStringList());
    }

    void aRequestTravelsAndTheReplyComesBack()
    {
        publishHost();
        hostPlays({{2, QStringLiteral("done"), QByteArray(R"({"ok":true})"), 201}});
        const auto outcome = send(queuePath, queueBody);
        QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
        QCOMPARE(outcome.value->body, QByteArray(R"({"ok":true})"));
        QCOMPARE(outcome.value->status, 201);
        // One poll found it pending, 2 seconds later the next found the reply.
        QCOMPARE(m_store->elapsedMilliseconds(), 2000);
        const auto records = exchangeRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().recordID().name, cloudRequestRecordName(queuePath, queueBody));
    }

    void requestsAreWrittenAsTheHostReadsThem_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<QString>("method");
        QTest::newRow("no body is a GET with an empty input") << std::optional<QByteArray>() << "GET";
        QTest::newRow("an empty body is a POST") << std::optional<QByteArray>(QByteArray()) << "POST";
        QTest::newRow("a body travels as it is")
            << std::optional<QByteArray>(QByteArray("{\"a\":\"\\u0000\"}\n")) << "POST";
    }

    void requestsAreWrittenAsTheHostReadsThem()
    {
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(QString, method);
        publishHost();
        hostPlays({{1, QStringLiteral("done"), QByteArray("{}"), 200}});
        const auto path = QStringLiteral("/events?after=3&compact=1");
        const auto outcome = send(path, body);
        QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
        const auto &request = m_host->seen.first();
        QCOMPARE(request.string(QStringLiteral("path")).value_or(QString()), path);
        QCOMPARE(request.string(QStringLiteral("method")).value_or(QString()), method);
        QCOMPARE(request.string(QStringLiteral("state")).value_or(QString()), QStringLiteral("pending"));
        QVERIFY(request.asset(QStringLiteral("input")));
        QCOMPARE(readCloudAsset(request, QStringLiteral("input")), body.value_or(QByteArray()));
        QCOMPARE(request.date(QStringLiteral("expiresAt")).value_or(QDateTime()), m_store->now().addSecs(120));
    }

    void hostsMustBeEnabledAndRecent_data()
    {
        QTest::addColumn<std::optional<qint64>>("enabled");
        QTest::addColumn<std::optional<int>>("secondsAgo");
        QTest::addColumn<bool>("offline");
        QTest::newRow("seen 89 seconds ago") << std::optional<qint64>(1) << std::optional<int>(89) << false;
        QTest::newRow("seen 90 seconds ago") << std::optional<qint64>(1) << std::optional<int>(90) << true;
        QTest::newRow("seen in the future") << std::optional<qint64>(1) << std::optional<int>(-600) << false;
        QTest::newRow("never seen") << std::optional<qint64>(1) << std::optional<int>() << true;
        QTest::newRow("hosting off") << std::optional<qint64>(0) << std::optional<int>(0) << true;
        QTest::newRow("no enabled field") << std::optional<qint64>() << std::optional<int>(0) << true;
    }

    void hostsMustBeEnabledAndRecent()
    {
        QFETCH(std::optional<qint64>, enabled);
        QFETCH(std::optional<int>, secondsAgo);
        QFETCH(bool, offline);
        publishHost(enabled, secondsAgo);
        hostPlays({{1, QStringLiteral("done"), QByteArray("{}"), 200}});
        const auto outcome = send(queuePath, queueBody);
        if (offline) {
            QCOMPARE(textOf(outcome), CloudRelayText::hostOffline);
            QCOMPARE(failure(*outcome.error), std::pair(cloudErrorDomain, 1));
            QVERIFY(exchangeRecords().isEmpty());
        } else {
            QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
        }
    }

    // A lastSeen that tells no age is no sign of life.
    void onlyALastSeenOfLateIsOnline_data()
    {
        QTest::addColumn<CloudValue>("lastSeen");
        QTest::addColumn<bool>("offline");
        const auto now = storeNow();
        QTest::newRow("recent") << CloudValue(now.addSecs(-30)) << false;
        QTest::newRow("old") << CloudValue(now.addDays(-1)) << true;
        QTest::newRow("earlier than any age") // its age overflows
            << CloudValue(QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min(), Qt::UTC)) << true;
        QTest::newRow("text") << CloudValue(now.toString(Qt::ISODate)) << true;
    }
    void onlyALastSeenOfLateIsOnline()
    {
        QFETCH(CloudValue, lastSeen);
        QFETCH(bool, offline);
        m_store->setNow(storeNow());
        valueOf(m_store->backing().saveZone(zone));
        CloudRecord host(cloudHostRecordType, {zone, cloudHostRecordName});
        host.set(QStringLiteral("enabled"), qint64(1));
        host.set(QStringLiteral("lastSeen"), lastSeen);
        valueOf(m_store->backing().saveRecord(host));
        hostPlays({{1, QStringLiteral("done"), QByteArray("{}"), 200}});
        const auto outcome = send(queuePath, queueBody);
        if (offline)
            QCOMPARE(textOf(outcome), CloudRelayText::hostOffline);
        else
            QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
    }

    void anEnabledFieldOfAnotherTypeIsNotEnabled()
    {
        valueOf(m_store->backing().saveZone(zone));
        CloudRecord host(cloudHostRecordType, {zone, cloudHostRecordName});
        host.set(QStringLiteral("enabled"), QStringLiteral("1"));
        host.set(QStringLiteral("lastSeen"), m_store->now());
        valueOf(m_store->backing().saveRecord(host));
        QCOMPARE(textOf(send(queuePath, queueBody)), CloudRelayText::hostOffline);
    }

    // Both computers may have wrong clocks; the store's clock decides freshness and expiry.
    void theStoresClockDecidesNotThisComputers()
    {
        m_store->setNow(QDateTime::currentDateTimeUtc().addSecs(-3600));
        publishHost(1, 10);
        hostPlays({{1, QStringLiteral("done"), QByteArray("{}"), 200}});
        const auto outcome = send(queuePath, queueBody);
        QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
        QCOMPARE(m_host->seen.first().date(QStringLiteral("expiresAt")).value_or(QDateTime()),
                 m_store->now().addSecs(120));
    }

    void theWaitIsAtLeastThirtySeconds_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("waitedSeconds");
        QTest::newRow("10 seconds wait 30") << 10.0 << 30;
        QTest::newRow("110 seconds wait 110") << 110.0 << 110;
    }

    void theWaitIsAtLeastThirtySeconds()
    {
        QFETCH(double, timeout);
        QFETCH(int, waitedSeconds);
        publishHost();
        hostPlays({});
        const auto outcome = send(queuePath, queueBody, timeout);
        QCOMPARE(textOf(outcome), CloudRelayText::awaitingConfirmation);
        QCOMPARE(outcome.error->code(), 504);
        QCOMPARE(m_store->elapsedMilliseconds(), waitedSeconds * 1000);
        // A poll every 2 seconds, then one last look before withdrawing.
        QCOMPARE(m_host->fetches, waitedSeconds / 2 + 1);
        QCOMPARE(exchangeRecords().first().string(QStringLiteral("state")).value_or(QString()),
                 QStringLiteral("cancelled"));
    }

    void theDeadlineLeavesTakenRequestsAlone_data()
    {
        QTest::addColumn<QString>("hostState");
        QTest::addColumn<int>("atFetch");
        QTest::addColumn<QString>("finalState");
        // 30 seconds: polls 1 to 15, the last look is fetch 16.
        QTest::newRow("running at the deadline stays running") << "running" << 3 << "running";
        QTest::newRow("done just after the deadline stays done") << "done" << 16 << "done";
    }

    void theDeadlineLeavesTakenRequestsAlone()
    {
        QFETCH(QString, hostState);
        QFETCH(int, atFetch);
        QFETCH(QString, finalState);
        publishHost();
        hostPlays({{atFetch, hostState, QByteArray("{}"), 200}});
        const auto outcome = send(queuePath, queueBody, 10);
        QCOMPARE(textOf(outcome), CloudRelayText::awaitingConfirmation);
        QCOMPARE(exchangeRecords().first().string(QStringLiteral("state")).value_or(QString()), finalState);
    }

    void outcomesOfTheExchangeRecord_data()
    {
        QTest::addColumn<HostStep>("step");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused by the bridge") << HostStep{1, "done", QByteArray(R"({"error":"no"})"), 401}
                                               << QByteArray(R"({"error":"no"})") << 401 << QString();
        QTest::newRow("done without code")
            << HostStep{1, "done", QByteArray("{}"), std::nullopt} << QByteArray("{}") << 500 << QString();
        QTest::newRow("done without output")
            << HostStep{1, "done", std::nullopt, 204} << QByteArray() << 204 << QString();
        QTest::newRow("reply cleared") << HostStep{1, "done", std::nullopt, 410} << QByteArray() << 410
                                       << CloudRelayText::receiptCleared;
        QTest::newRow("expired") << HostStep{1, "expired", QByteArray(R"({"error":"late"})"), 408} << QByteArray()
                                 << 408 << CloudRelayText::expired;
        QTest::newRow("reply over the limit") << HostStep{1, "done", QByteArray(cloudSizeLimit + 1, 'x'), 200}
                                              << QByteArray() << 1 << CloudRelayText::responseTooLarge;
    }

    void outcomesOfTheExchangeRecord()
    {
        QFETCH(HostStep, step);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, failure);
        publishHost();
        hostPlays({step});
        const auto outcome = send(queuePath, queueBody);
        if (failure.isEmpty()) {
            QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
            QCOMPARE(outcome.value->body, body);
            QCOMPARE(outcome.value->status, status);
        } else {
            QCOMPARE(textOf(outcome), failure);
            QCOMPARE(outcome.error->domain(), cloudErrorDomain);
            QCOMPARE(outcome.error->code(), status);
        }
    }

    void aRepeatedQueueRequestUsesItsRecord_data()
    {
        QTest::addColumn<QString>("existingState");
        QTest::addColumn<bool>("resubmitted");
        QTest::newRow("pending: waits on it") << "pending" << false;
        QTest::newRow("running: waits on it") << "running" << false;
        QTest::newRow("withdrawn: sent again") << "cancelled" << true;
        QTest::newRow("expired: sent again") << "expired" << true;
    }

    void aRepeatedQueueRequestUsesItsRecord()
    {
        QFETCH(QString, existingState);
        QFETCH(bool, resubmitted);
        publishHost();
        const CloudRecordID id{zone, cloudRequestRecordName(queuePath, queueBody)};
        const auto earlier = m_store->now().addSecs(-500);
        CloudRecord existing(cloudExchangeRecordType, id);
        existing.set(QStringLiteral("path"), queuePath);
        existing.set(QStringLiteral("method"), QStringLiteral("POST"));
        existing.set(QStringLiteral("state"), existingState);
        existing.set(QStringLiteral("expiresAt"), earlier);
        existing.set(QStringLiteral("code"), qint64(408));
        valueOf(saveWithAsset(&m_store->backing(), existing, QStringLiteral("input"), "earlier input"));

        // Fetch 1 finds the name taken, fetch 2 is the first poll, the host answers by the second.
        hostPlays({{3, QStringLiteral("done"), QByteArray("fresh"), 200}});
        const auto outcome = send(queuePath, queueBody);
        QVERIFY2(outcome.value, qPrintable(textOf(outcome)));
        QCOMPARE(outcome.value->body, QByteArray("fresh"));
        QCOMPARE(exchangeRecords().size(), 1);

        const auto &seen = m_host->seen.at(1);
        QCOMPARE(seen.string(QStringLiteral("state")).value_or(QString()),
                 resubmitted ? QStringLiteral("pending") : existingState);
        QCOMPARE(seen.date(QStringLiteral("expiresAt")).value_or(QDateTime()),
                 resubmitted ? m_store->now().addSecs(120 - 2) : earlier);
        QCOMPARE(readCloudAsset(seen, QStringLiteral("input")), resubmitted ? queueBody : QByteArray("earlier input"));
        QCOMPARE(seen.contains(QStringLiteral("code")), !resubmitted);
    }

    void aRepeatedQueueRequestGetsTheStoredReplyAtOnce()
    {
        publishHost();
        hostPlays({{1, QStringLiteral("done"), QByteArray("stored"), 200}});
        QVERIFY(send(queuePath, queueBody).value);
        const auto waited = m_store->elapsedMilliseconds();

        const auto again = send(queuePath, queueBody);
        QVERIFY2(again.value, qPrintable(textOf(again)));
        QCOMPARE(again.value->body, QByteArray("stored"));
        QCOMPARE(m_store->elapsedMilliseconds(), waited);

        // Once retention has cleared it, the repeat says so.
        auto record = exchangeRecords().first();
        record.remove(QStringLiteral("output"));
        record.remove(QStringLiteral("input"));
        record.set(QStringLiteral("code"), qint64(410));
        valueOf(m_store->backing().saveRecord(record));
        const auto cleared = send(queuePath, queueBody);
        QCOMPARE(textOf(cleared), CloudRelayText::receiptCleared);
        QCOMPARE(cleared.error->code(), 410);
    }

    void refusedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("direct only") << "/desktop/click" << std::optional<QByteArray>("{}")
                                     << CloudRelayText::directOnly;
        QTest::newRow("invalid") << "//evil" << std::optional<QByteArray>() << CloudRelayText::invalidRequest;
        QTest::newRow("too large") << "/queue/submit" << std::optional<QByteArray>(QByteArray(cloudSizeLimit + 1, 'x'))
                                   << CloudRelayText::payloadTooLarge;
    }

    void refusedBeforeAnythingIsWritten()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(QString, failure);
        publishHost();
        QCOMPARE(textOf(send(path, body)), failure);
        QCOMPARE(m_store->calls(FakeCloudStore::Operation::SaveRecord), 0);
    }

    void noAccountMeansNothingIsRead()
    {
        publishHost();
        m_store->setAccountStatus(CloudAccountStatus::NoAccount);
        const auto outcome = send(queuePath, queueBody);
        QCOMPARE(textOf(outcome), CloudRelayText::account);
        QCOMPARE(m_store->calls(FakeCloudStore::Operation::FetchRecord), 0);

        // A status that cannot be read passes its own failure on.
        const QuillmarError unreachable(QStringLiteral("PostgreSQL"), 1, QStringLiteral("Connection refused"));
        m_store->failNext(FakeCloudStore::Operation::AccountStatus, unreachable);
        QCOMPARE(*send(queuePath, queueBody).error, unreachable);
    }

    void storeFailuresPassThroughUnchanged()
    {
        // No host zone at all.
        QCOMPARE(failure(*send(queuePath, queueBody).error), storeFailure(CloudStoreErrorCode::ZoneNotFound));

        // A failed poll ends the wait at once.
        publishHost();
        const QuillmarError lost(QStringLiteral("PostgreSQL"), 1, QStringLiteral("server closed the connection"));
        m_store->beforeFetch = [lost](const CloudRecordID &recordID) -> QCoro::Task<void> {
            if (recordID.name != cloudHostRecordName)
                throw lost;
            co_return;
        };
        QCOMPARE(*send(queuePath, queueBody).error, lost);
        QCOMPARE(m_store->elapsedMilliseconds(), 0);
    }

    void aLostCompareAndSwapReachesTheCaller()
    {
        publishHost();
        const CloudRecordID id{zone, cloudHostRecordName};
        auto mine = valueOf(m_store->fetchRecord(id));
        m_store->competeBeforeNextSave(id, [](CloudRecord &theirs) { theirs.set(QStringLiteral("name"), "Theirs"); });
        mine.set(QStringLiteral("name"), QStringLiteral("Mine"));
        QCOMPARE(failure(errorOf(m_transport->save(mine))), storeFailure(CloudStoreErrorCode::ServerRecordChanged));
        QCOMPARE(valueOf(m_store->fetchRecord(id)).string(QStringLiteral("name")).value_or(QString()),
                 QStringLiteral("Theirs"));
    }

    void cancellingLeavesTheRecordAsItIs()
    {
        publishHost();
        m_host->cancel = true;
        hostPlays({});
        const auto outcome =
            runToEnd(m_transport->exchange(hostID, queuePath, queueBody, 35, m_host->cancelAtFirstFetch));
        QVERIFY(outcome.cancelled);
        QCOMPARE(exchangeRecords().first().string(QStringLiteral("state")).value_or(QString()),
                 QStringLiteral("pending"));
    }

    void hostsAreListedByName()
    {
        const auto upper = QStringLiteral("A0000000-0000-4000-8000-000000000001");
        publishHost(1, 5, QStringLiteral("Studio 10"), cloudZonePrefix + upper);
        publishHost(1, 5, QStringLiteral("studio 9"),
                    cloudZoneName(QStringLiteral("a0000000-0000-4000-8000-000000000002")));
        publishHost(1, std::nullopt, QString(), cloudZoneName(QStringLiteral("a0000000-0000-4000-8000-000000000003")));
        publishHost(0, 5, QStringLiteral("Off"), cloudZoneName(QStringLiteral("a0000000-0000-4000-8000-000000000004")));
        publishHost(1, 5, QStringLiteral("Not a host id"), QStringLiteral("Quillmar-office"));
        publishHost(1, 5, QStringLiteral("Other zone"),
                    QStringLiteral("Elsewhere-a0000000-0000-4000-8000-000000000005"));
        valueOf(m_store->backing().saveZone(cloudZoneName(QStringLiteral("a0000000-0000-4000-8000-000000000006"))));

        const auto hosts = valueOf(m_transport->hosts());
        QStringList names;
        for (const auto &host : hosts)
            names.append(host.name);
        QCOMPARE(names,
                 (QStringList{QStringLiteral("Bridge"), QStringLiteral("studio 9"), QStringLiteral("Studio 10")}));
        QCOMPARE(hosts.last().id, upper);
        QCOMPARE(hosts.last().lastSeen, m_store->now().addSecs(-5));
        QVERIFY(hosts.first().lastSeen < QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));

        // Any failure but a missing host record ends the search.
        const QuillmarError lost(QStringLiteral("PostgreSQL"), 1, QStringLiteral("server closed the connection"));
        m_store->failNext(FakeCloudStore::Operation::FetchRecord, lost);
        QCOMPARE(errorOf(m_transport->hosts()), lost);
    }

    void longHostNamesAreCapped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("listed");
        QTest::newRow("at the limit") << QString(100, QLatin1Char('n')) << QString(100, QLatin1Char('n'));
        QTest::newRow("ten MiB") << QString(10 * 1024 * 1024, QLatin1Char('n'))
                                 << QString(99, QLatin1Char('n')) + QStringLiteral("\u2026");
    }
    void longHostNamesAreCapped()
    {
        QFETCH(QString, name);
        QFETCH(QString, listed);
        publishHost(1, 5, name);
        const auto hosts = valueOf(m_transport->hosts());
        QCOMPARE(hosts.size(), 1);
        QCOMPARE(hosts.first().name.size(), listed.size());
        QCOMPARE(hosts.first().name, listed);
    }

    // The bridge client's relay route, end to end over the shared transport.
    void aRelayedClientReachesItsHost()
    {
        publishHost();
        hostPlays({{2, QStringLiteral("done"), QByteArray(R"({"projects":[]})"), 200}});
        CloudBridgeTransport::replaceShared(std::make_unique<CloudBridgeTransport>(m_store, m_store->timer()));
        UserDefaults::standard().setBool(cloudClientConsentKey, true);
        {
            Remote remote(QStringLiteral("pairing"));
            remote.setEndpoint(QStringLiteral("icloud://") + hostID.toUpper());
            const QJsonObject body{{QStringLiteral("z"), 1}, {QStringLiteral("a"), QStringLiteral("x")}};
            const auto outcome = runToEnd(remote.request(QStringLiteral("/projects"), body));
            QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->localizedDescription()) : "no reply");
            QVERIFY(outcome.value->contains(QStringLiteral("projects")));
            QCOMPARE(readCloudAsset(m_host->seen.first(), QStringLiteral("input")), QByteArray(R"({"a":"x","z":1})"));
        }
        CloudBridgeTransport::replaceShared(nullptr);
    }
};

QUILLMAR_TEST(CloudBridgeTransportTest)
#include "CloudBridgeTransportTest.moc"
