#include "BridgeClient/BridgeReply.h"
#include "FakeBridgeLink.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

using namespace QueueFixtures;

namespace {
const QString synced = QStringLiteral("SYNCED-1");
const QString first = QStringLiteral("LOCAL-1");
const QString second = QStringLiteral("LOCAL-2");
const QString notSyncedPrefix = QStringLiteral("Not synced to this bridge: ");

QJsonObject health(const QString &build)
{
    return {{QStringLiteral("online"), true},
            {QStringLiteral("build"), build},
            {QStringLiteral("bridgeID"), QStringLiteral("bridge-1")}};
}

QJsonObject sharedQueue()
{
    return {{QStringLiteral("queue"), QJsonArray{queuedRequest(synced, 1).toJson()}},
            {QStringLiteral("queueEpoch"), QStringLiteral("e1")},
            {QStringLiteral("queueRevision"), 5}};
}

QString statusOf(const QueueState &queue, const QString &id)
{
    for (const auto &request : queue.outbox()) {
        if (request.id == id)
            return request.status;
    }
    return {};
}
} // namespace

// The sync's rules against a scripted client: which requests it tries to hand over, and when it stops.
class QueueRulesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<QueueState> queue;
    // The import replies, one failure per import; none: every import is taken.
    std::function<void()> failImport;

    // Answers the health check, the imports (through failImport) and the final fetch.
    void script(const QString &build = QStringLiteral("62"))
    {
        link->answer = [this, build](const FakeBridgeLink::Call &call) -> QJsonObject {
            if (call.path == QLatin1String("/health"))
                return health(build);
            if (call.body && failImport)
                failImport();
            return sharedQueue();
        };
    }

    int imports() const
    {
        return int(std::count_if(link->calls.cbegin(), link->calls.cend(), [](const FakeBridgeLink::Call &call) {
            return call.path == QLatin1String("/queue") && call.body;
        }));
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        link = std::make_unique<FakeBridgeLink>();
        link->isConnected = true;
        queue = std::make_unique<QueueState>(*link);
        queue->setOutbox({queuedRequest(synced, 1), queuedRequest(first), queuedRequest(second)});
        failImport = nullptr;
    }

    void cleanup()
    {
        queue.reset();
        link.reset();
    }

    void aFailedImportEndsThePassOnlyWhenEveryImportWouldFail_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("imports");
        QTest::newRow("not signed in") << QStringLiteral("Quillmar") << 401 << 1;
        QTest::newRow("no shared queue") << QStringLiteral("Quillmar") << 404 << 1;
        QTest::newRow("bridge unavailable") << QStringLiteral("Quillmar") << 503 << 1;
        QTest::newRow("network down") << networkErrorDomain << -1009 << 1;
        QTest::newRow("this request refused") << QStringLiteral("Quillmar") << 400 << 2;
        QTest::newRow("bridge failed on it") << QStringLiteral("Quillmar") << 500 << 2;
    }

    void aFailedImportEndsThePassOnlyWhenEveryImportWouldFail()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(int, imports);
        failImport = [&] { throw QuillmarError(domain, code, QStringLiteral("Refused.")); };
        script();

        QVERIFY(runToEnd(queue->syncQueue(true)).value);

        QCOMPARE(this->imports(), imports);
        QCOMPARE(statusOf(*queue, first), notSyncedPrefix + QStringLiteral("Refused."));
        QCOMPARE(statusOf(*queue, second),
                 imports == 2 ? notSyncedPrefix + QStringLiteral("Refused.") : QStringLiteral("Queued"));
        // The shared queue is still fetched, and the failure pointed at.
        QCOMPARE(link->steps().last(), QStringLiteral("/queue"));
        QCOMPARE(queue->queueSyncMessage(),
                 QStringLiteral("Shared queue synced \u00B7 2 local requests not synced \u2014 see the request\u2019s "
                                "status"));
    }

    void anOldBridgeKeepsTheLocalRequestsAndSaysWhy()
    {
        script(QStringLiteral("27"));
        QVERIFY(runToEnd(queue->syncQueue(true)).value);

        const auto message = QStringLiteral("Bridge build 27 needs an update for shared queues (28 or newer). "
                                            "Restart this computer\u2019s bridge when idle.");
        QCOMPARE(link->steps(), QStringList{QStringLiteral("/health")});
        QCOMPARE(queue->queueSyncMessage(), message);
        QCOMPARE(statusOf(*queue, first), message);
        QCOMPARE(statusOf(*queue, second), message);
        QCOMPARE(statusOf(*queue, synced), QStringLiteral("Queued"));
    }

    void aRequestOfAnotherBridgeIsNotHandedOver()
    {
        link->identity = QStringLiteral("bridge-1");
        auto elsewhere = queuedRequest(first);
        elsewhere.originBridgeID = QStringLiteral("bridge-2");
        queue->setOutbox({elsewhere, queuedRequest(second)});
        script();

        QVERIFY(runToEnd(queue->syncQueue(true)).value);

        QCOMPARE(imports(), 1);
        QCOMPARE(link->calls.at(1).body->value(QStringLiteral("job")).toObject().value(QStringLiteral("id")),
                 QJsonValue(second));
        QCOMPARE(statusOf(*queue, first),
                 QStringLiteral("This request belongs to another computer. Reconnect its original bridge."));
    }

    void aSyncForAnAddressLeftMeanwhileChangesNothing()
    {
        link->answer = [this](const FakeBridgeLink::Call &) {
            link->address = QStringLiteral("https://elsewhere.example");
            return health(QStringLiteral("62"));
        };
        QVERIFY(runToEnd(queue->syncQueue(true)).value);

        QCOMPARE(link->steps(), QStringList{QStringLiteral("/health")});
        QCOMPARE(requestIDs(queue->outbox()), (QStringList{synced, first, second}));
        QCOMPARE(statusOf(*queue, first), QStringLiteral("Queued"));
        QCOMPARE(queue->queueSyncMessage(), QStringLiteral("Not synced yet"));
        QVERIFY(!queue->queueSyncedAt());
    }

    void aSyncStartsOnlyWhenDueAndPaired_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("runs");
        QTest::newRow("connected") << false << true << true << true;
        QTest::newRow("forced while away") << true << false << true << true;
        QTest::newRow("away") << false << false << true << false;
        QTest::newRow("not paired") << true << true << false << false;
    }

    void aSyncStartsOnlyWhenDueAndPaired()
    {
        QFETCH(bool, force);
        QFETCH(bool, connected);
        QFETCH(bool, paired);
        QFETCH(bool, runs);
        link->isConnected = connected;
        link->hasToken = paired;
        script();
        QVERIFY(runToEnd(queue->syncQueue(force)).value);
        QCOMPARE(!link->calls.isEmpty(), runs);
        if (!runs)
            return;
        // Within five seconds of the last, only a forced sync runs.
        link->calls.clear();
        QVERIFY(runToEnd(queue->syncQueue(false)).value);
        QVERIFY(link->calls.isEmpty());
        QVERIFY(runToEnd(queue->syncQueue(true)).value);
        QVERIFY(!link->calls.isEmpty());
    }
};

QUILLMAR_TEST(QueueRulesTest)
#include "QueueRulesTest.moc"
