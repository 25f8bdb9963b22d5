#include "BridgeClient/BridgeReply.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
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

    std::unique_ptr<ManualClock> clock;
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
        clock = std::make_unique<ManualClock>();
        queue = std::make_unique<QueueState>(*link, *clock);
        queue->setOutbox({queuedRequest(synced, 1), queuedRequest(first), queuedRequest(second)});
        failImport = nullptr;
    }

    void cleanup()
    {
        queue.reset();
        link.reset();
        clock.reset();
    }

    void aFailedImportEndsThePassOnlyWhenEveryImportWouldFail_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("imports");
        QTest::newRow("not signed in") << QStringLiteral("Quillmar") << 401 << 1;
        QTest::newRow("not allowed") << QStringLiteral("Quillmar") << 403 << 1;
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

    void unforcedSyncsAreFiveSecondsApartOnTheMonotonicClock()
    {
        script();
        QVERIFY(runToEnd(queue->syncQueue(false)).value);
        link->calls.clear();
        clock->advance(std::chrono::milliseconds(4900));
        QVERIFY(runToEnd(queue->syncQueue(false)).value);
        QVERIFY(link->calls.isEmpty());
        clock->advance(std::chrono::milliseconds(100));
        QVERIFY(runToEnd(queue->syncQueue(false)).value);
        QVERIFY(!link->calls.isEmpty());
    }

    void theCursorRefusesOlderSnapshots()
    {
        QueueSnapshotCursor cursor;
        const QList<std::tuple<QString, qint64, bool>> steps{{"E", 5, true}, {"E", 4, false}, {"E", 5, true},
                                                             {"E", 6, true}, {"F", 1, true},  {"E", 9, true}};
        for (const auto &[epoch, revision, accepted] : steps) {
            QCOMPARE(cursor.accept(epoch, revision), accepted);
            if (accepted)
                QCOMPARE(cursor, (QueueSnapshotCursor{epoch, revision}));
        }
    }

    void theMergeKeepsWhatOnlyThisDeviceKnows_data()
    {
        QTest::addColumn<QStringList>("justImported");
        QTest::addColumn<QStringList>("result");
        QTest::newRow("nothing imported") << QStringList() << QStringList{"B", "A", "C", "E"};
        QTest::newRow("C just imported") << QStringList{"C"} << QStringList{"B", "A", "E"};
    }

    void theMergeKeepsWhatOnlyThisDeviceKnows()
    {
        QFETCH(QStringList, justImported);
        QFETCH(QStringList, result);
        auto a = queuedRequest(QStringLiteral("A"), 1);
        a.editDraft = QStringLiteral("local draft");
        a.editBaseRevision = 1;
        auto e = queuedRequest(QStringLiteral("E"), 2);
        e.editDraft = QStringLiteral("unsent");
        queue->setOutbox({a, queuedRequest(QStringLiteral("C")), queuedRequest(QStringLiteral("D"), 2), e});
        auto fetchedA = queuedRequest(QStringLiteral("A"), 1);
        fetchedA.status = QStringLiteral("Paused for editing");
        const QJsonObject reply{
            {"queue", QJsonArray{queuedRequest(QStringLiteral("B"), 3).toJson(), fetchedA.toJson()}},
            {"queueEpoch", "e1"},
            {"queueRevision", 3}};
        QVERIFY(queue->applyQueueSnapshot(reply, QSet<QString>(justImported.cbegin(), justImported.cend())));

        QCOMPARE(requestIDs(queue->outbox()), result);
        const auto &mergedA = queue->outbox().at(1);
        QCOMPARE(mergedA.status, QStringLiteral("Paused for editing"));
        QCOMPARE(mergedA.editDraft, a.editDraft);
        QCOMPARE(mergedA.editBaseRevision, std::optional<qint64>(1));
        QCOMPARE(queue->outbox().last().status,
                 QStringLiteral("Needs review: This request left the shared queue. Your unsent edit is kept on this "
                                "device."));
        QCOMPARE(queue->outbox().last().editDraft, e.editDraft);
    }

    void anUnreadableSnapshotChangesNothing()
    {
        auto element = queuedRequest(QStringLiteral("B"), 3).toJson();
        element.remove(QStringLiteral("status"));
        QVERIFY(!queue->applyQueueSnapshot({{"queue", QJsonArray{element}}, {"queueEpoch", "e1"}, {"queueRevision", 3}},
                                           {}));
        QCOMPARE(requestIDs(queue->outbox()), (QStringList{synced, first, second}));
        QCOMPARE(queue->queueSyncMessage(),
                 QStringLiteral("Queue data could not be read from this bridge. Local requests are preserved."));
        // The cursor did not move: an older snapshot still applies.
        QVERIFY(queue->applyQueueSnapshot({{"queue", QJsonArray()}, {"queueEpoch", "e1"}, {"queueRevision", 1}}, {}));
        QCOMPARE(requestIDs(queue->outbox()), (QStringList{first, second}));
    }

    void anImportWithAttachmentsIsCheckedFirst_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("status");
        QTest::newRow("build too old for files")
            << "41" << true
            << notSyncedPrefix + "Update this bridge to build 42 before sending these attachments. Your draft is kept.";
        QTest::newRow("copy missing")
            << "62" << false
            << notSyncedPrefix + "The attached file \u201Cplan.txt\u201D is no longer stored on this computer. "
                                 "Attach it again; your draft is kept.";
    }

    void anImportWithAttachmentsIsCheckedFirst()
    {
        QFETCH(QString, build);
        QFETCH(bool, stored);
        QFETCH(QString, status);
        const QString fileID(64, QLatin1Char('c'));
        if (stored) {
            QDir().mkpath(ChatAttachment::fileFolder());
            QFile file(ChatAttachment::fileFolder() + QLatin1Char('/') + fileID);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plan") == 4);
        }
        auto withFile = queuedRequest(first);
        withFile.attachments = QList<ChatAttachment>{{fileID, QStringLiteral("plan.txt")}};
        queue->setOutbox({withFile, queuedRequest(second)});
        script(build);

        QVERIFY(runToEnd(queue->syncQueue(true)).value);

        QCOMPARE(statusOf(*queue, first), status);
        // Only the request without attachments went to the bridge.
        QCOMPARE(imports(), 1);
    }
};

QUILLMAR_TEST(QueueRulesTest)
#include "QueueRulesTest.moc"
