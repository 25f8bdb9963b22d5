#include "CloudRelay/CloudRelaySelfTest.h"

#include "CloudRelay/CloudBridgeTransport.h"
#include "CloudRelay/CloudRelay.h"
#include "FakeCloudStore.h"
#include "RelayTestSupport.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QProcess>

namespace {
const QString proved = QStringLiteral(
    ", private zone, host discovery record, CAS claim, asset round trip, duplicate request recovery and cleanup");
const QString requestPath = QStringLiteral("/queue/submit");
const QByteArray requestBody = R"({"id":"synthetic-request","text":"Synthetic transport check"})";

struct ProcessResult
{
    int status = -1;
    QStringList lines;
};

// Runs "quillmar --cloudkit-check" in the current test environment, with no display.
ProcessResult runSelfTestProcess()
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLMAR_EXECUTABLE), {QStringLiteral("--cloudkit-check")});
    if (!process.waitForFinished(180'000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    const auto output = QString::fromUtf8(process.readAllStandardOutput());
    return {process.exitCode(), output.split(QLatin1Char('\n'))};
}

QCoro::Task<void> writePendingExchange(CloudStore *store, QString zone, QString path)
{
    CloudRecord record(cloudExchangeRecordType, {zone, QStringLiteral("request-other")});
    record.set(QStringLiteral("path"), path);
    record.set(QStringLiteral("state"), QStringLiteral("pending"));
    co_await store->saveRecord(record);
}

// Changes the stored reply just before the repeated request reads it.
QCoro::Task<void> replaceStoredReply(CloudStore *store, CloudRecordID recordID, std::shared_ptr<int> doneSeen)
{
    if (recordID.name == cloudHostRecordName)
        co_return;
    auto record = co_await store->fetchRecord(recordID);
    if (record.string(QStringLiteral("state")) != QLatin1String("done") || ++*doneSeen != 2)
        co_return;
    co_await saveWithAsset(store, record, QStringLiteral("output"), R"({"online":true,"fixture":false})");
}
} // namespace

class CloudRelaySelfTestTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeCloudStore> m_store;
    std::unique_ptr<CloudBridgeTransport> m_transport;
    std::unique_ptr<PostgresFixture> m_postgres;

    CloudRelaySelfTestResult run() { return valueOf(cloudKitSelfTest(m_transport.get())); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_store = std::make_shared<FakeCloudStore>();
        m_transport = std::make_unique<CloudBridgeTransport>(m_store, m_store->timer());
    }

    void cleanup()
    {
        m_transport.reset();
        m_store.reset();
    }

    void cleanupTestCase() { m_postgres.reset(); }

    void provesTheRelayAndLeavesNothingBehind()
    {
        const auto result = run();
        QCOMPARE(result.line, QStringLiteral("PASS: fake relay store") + proved);
        QCOMPARE(result.status, 0);
        QCOMPARE(valueOf(m_store->backing().allZones()), QStringList());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("line");
        QTest::newRow("no account") << "no account" << QStringLiteral("FAIL: ") + CloudRelayText::account;
        QTest::newRow("another request in the zone") << "other path"
                                                     << "FAIL: Unexpected diagnostic path.";
        QTest::newRow("the host never sees the request")
            << "hidden" << QStringLiteral("FAIL: ") + CloudRelayText::awaitingConfirmation;
        QTest::newRow("the repeat gets another reply") << "other reply"
                                                       << "FAIL: Retry failed to reuse its delivery receipt.";
        QTest::newRow("a change that cannot be read") << "broken change"
                                                      << "FAIL: The relay store broke.";
        QTest::newRow("the clean-up fails") << "cleanup"
                                            << "FAIL: The relay store broke.";
    }

    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, line);
        const QuillmarError broke(QStringLiteral("test"), 1, QStringLiteral("The relay store broke."));
        auto *backing = &m_store->backing();
        if (scenario == QLatin1String("no account")) {
            m_store->setAccountStatus(CloudAccountStatus::NoAccount);
        } else if (scenario == QLatin1String("other path")) {
            m_store->beforeChanges = [backing](const QString &zone) {
                return writePendingExchange(backing, zone, QStringLiteral("/projects"));
            };
        } else if (scenario == QLatin1String("hidden")) {
            m_store->hiddenFromChanges = [](const CloudRecord &record) {
                return record.recordType() == cloudExchangeRecordType;
            };
        } else if (scenario == QLatin1String("other reply")) {
            auto doneSeen = std::make_shared<int>(0);
            m_store->beforeFetch = [backing, doneSeen](const CloudRecordID &recordID) {
                return replaceStoredReply(backing, recordID, doneSeen);
            };
        } else if (scenario == QLatin1String("broken change")) {
            auto *store = m_store.get();
            m_store->beforeChanges = [store, broke](const QString &zone) -> QCoro::Task<void> {
                store->failInChanges({zone, cloudHostRecordName}, broke);
                co_return;
            };
        } else if (scenario == QLatin1String("cleanup")) {
            m_store->failNext(FakeCloudStore::Operation::DeleteZone, broke);
        }

        const auto result = run();
        QCOMPARE(result.line, line);
        QCOMPARE(result.status, 1);
        // The test zone goes in every case; a zone that was never made is no further failure.
        QCOMPARE(valueOf(m_store->backing().allZones()), QStringList());
        QVERIFY(m_store->calls(FakeCloudStore::Operation::DeleteZone) >= 1);
    }

    void theProcessPassesOnAFreshHome()
    {
        const auto result = runSelfTestProcess();
        QCOMPARE(result.lines, (QStringList{QStringLiteral("PASS: embedded relay store") + proved, QString()}));
        QCOMPARE(result.status, 0);
    }

    void theProcessPassesAgainstTheRelayServer()
    {
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        m_postgres->configure(PostgresFixture::firstRole);
        const auto result = runSelfTestProcess();
        QCOMPARE(result.lines, (QStringList{QStringLiteral("PASS: relay server account") + proved, QString()}));
        QCOMPARE(result.status, 0);
        // Nothing of the test stays on the server.
        QCOMPARE(m_postgres->administer(QStringLiteral("SELECT count(*) FROM relay.zones")),
                 (QList<QStringList>{{QStringLiteral("0")}}));
    }

    // Last: it stops the server.
    void theProcessFailsInOneLineWhenTheServerIsDown()
    {
        if (!startPostgres(m_postgres, __FILE__, __LINE__))
            return;
        m_postgres->configure(PostgresFixture::firstRole);
        m_postgres->stop();
        const auto result = runSelfTestProcess();
        QCOMPARE(result.status, 1);
        QCOMPARE(result.lines.size(), 2);
        QVERIFY2(result.lines.first().startsWith(QStringLiteral("FAIL: ")), qPrintable(result.lines.first()));
        // In our words, not the client library's.
        QVERIFY2(result.lines.first().startsWith(
                     QStringLiteral("FAIL: Nothing answers at 127.0.0.1:%1.").arg(m_postgres->port())),
                 qPrintable(result.lines.first()));
        QCOMPARE(result.lines.last(), QString());
    }
};

QUILLMAR_TEST(CloudRelaySelfTestTest)
#include "CloudRelaySelfTestTest.moc"
