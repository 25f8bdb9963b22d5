#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "Platform/UserDefaults.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

Q_DECLARE_METATYPE(FakeBridge::Reply)

using namespace QueueFixtures;

namespace {
const QString profile = QStringLiteral("p");
const QString localOnly = QStringLiteral("LOCAL-1");
const QString synced = QStringLiteral("SYNCED-1");
const QString invalidSentence = QStringLiteral("Invalid queue response; local requests are preserved.");
const QString unconfirmedStatus = QStringLiteral("Not synced to this bridge: The bridge did not confirm that it took "
                                                 "this request, so it stays on this device.");
// Whatever the reason, a request the bridge did not confirm keeps its place and says why.
QString statusWhenNotTaken(const QString &row)
{
    return row == QLatin1String("not JSON")
               ? QStringLiteral("Not synced to this bridge: The data couldn't be read because it isn't in the correct "
                                "format.")
               : unconfirmedStatus;
}

// The bridge's copy of the local request once it holds it.
QJsonObject imported(qint64 revision)
{
    return queuedRequest(localOnly, revision).toJson();
}

// A queue snapshot; an undefined epoch or revision leaves its key out.
QJsonObject snapshot(const QJsonArray &queue, QJsonValue epoch = QStringLiteral("e1"), QJsonValue revision = 2)
{
    QJsonObject reply{{QStringLiteral("queue"), queue}};
    if (!epoch.isUndefined())
        reply.insert(QStringLiteral("queueEpoch"), epoch);
    if (!revision.isUndefined())
        reply.insert(QStringLiteral("queueRevision"), revision);
    return reply;
}

FakeBridge::Reply queueReply(const QJsonArray &queue, QJsonValue epoch = QStringLiteral("e1"), QJsonValue revision = 2)
{
    return FakeBridge::Reply::json(snapshot(queue, epoch, revision));
}

FakeBridge::Reply notJson()
{
    return FakeBridge::Reply::bytes("<html>");
}

QList<QueuedRequest> storedOutbox()
{
    return QueuedRequest::decodeList(UserDefaults::standard().data(QStringLiteral("outbox-p")).value_or(QByteArray()))
        .value_or(QList<QueuedRequest>());
}
} // namespace

// The shared-queue sync against a scripted bridge: what makes a request leave this device.
class QueueSyncTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> m_bridge;
    std::unique_ptr<Remote> m_remote;

    // A connected-looking client whose outbox holds one synced and one local-only request.
    Remote &client()
    {
        m_remote = std::make_unique<Remote>(profile);
        m_remote->setEndpoint(m_bridge->endpoint());
        m_remote->setToken(QStringLiteral("secret"));
        m_remote->queue().setOutbox({queuedRequest(synced, 1), queuedRequest(localOnly, std::nullopt)});
        return *m_remote;
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        m_bridge = std::make_unique<FakeBridge>();
        m_bridge->route("GET", QStringLiteral("/health"),
                        FakeBridge::Reply::json({{QStringLiteral("online"), true},
                                                 {QStringLiteral("build"), QStringLiteral("62")},
                                                 {QStringLiteral("bridgeID"), QStringLiteral("bridge-1")}}));
    }

    void cleanup()
    {
        m_remote.reset();
        m_bridge.reset();
    }

    void aRequestLeavesOnlyWhenTheImportReplyListsIt_data()
    {
        QTest::addColumn<FakeBridge::Reply>("importReply");
        QTest::addColumn<bool>("taken");

        QTest::newRow("reply lists the request") << queueReply({QJsonValue(imported(2))}) << true;
        QTest::newRow("a stale reply that lists it still took it")
            << queueReply({QJsonValue(imported(2))}, QStringLiteral("e1"), 0) << true;
        QTest::newRow("2xx with an empty queue") << queueReply({}) << false;
        QTest::newRow("2xx with an empty object") << FakeBridge::Reply::json({}) << false;
        QTest::newRow("2xx with another request only")
            << queueReply({QJsonValue(queuedRequest(synced, 2).toJson())}) << false;
        QTest::newRow("lists it but has no epoch")
            << queueReply({QJsonValue(imported(2))}, QJsonValue::Undefined) << false;
        QTest::newRow("lists it but has no revision")
            << queueReply({QJsonValue(imported(2))}, QStringLiteral("e1"), QJsonValue::Undefined) << false;
        QTest::newRow("not JSON") << notJson() << false;
    }

    void aRequestLeavesOnlyWhenTheImportReplyListsIt()
    {
        QFETCH(FakeBridge::Reply, importReply);
        QFETCH(bool, taken);
        m_bridge->route("POST", QStringLiteral("/queue"), importReply);
        // The shared queue as the final fetch sees it: the synced request, and the import when it was taken.
        QJsonArray shared{QJsonValue(queuedRequest(synced, 1).toJson())};
        if (taken)
            shared.append(imported(2));
        // The import's revision 2 came first; the fetch is newer.
        m_bridge->route("GET", QStringLiteral("/queue"), queueReply(shared, QStringLiteral("e1"), 3));
        auto &remote = client();
        // Accept epoch e1 at revision 1 first, so a stale import reply is recognised as one.
        QVERIFY(remote.queue().applyQueueSnapshot(
            snapshot({QJsonValue(queuedRequest(synced, 1).toJson())}, QStringLiteral("e1"), 1), {}));

        QVERIFY(runToEnd(remote.queue().syncQueue(true)).value);

        QCOMPARE(m_bridge->count(QStringLiteral("/queue")), 2);
        const auto &outbox = remote.queue().outbox();
        QCOMPARE(requestIDs(outbox), (QStringList{synced, localOnly}));
        QCOMPARE(requestIDs(storedOutbox()), requestIDs(outbox));
        const auto &mine = outbox.last();
        if (taken) {
            QCOMPARE(mine.revision, std::optional<qint64>(2));
            QCOMPARE(remote.queue().queueSyncMessage(), QStringLiteral("Queue synced with this bridge"));
        } else {
            QVERIFY(!mine.revision);
            QCOMPARE(mine.status, statusWhenNotTaken(QString::fromUtf8(QTest::currentDataTag())));
            QCOMPARE(
                remote.queue().queueSyncMessage(),
                QStringLiteral("Shared queue synced \u00B7 1 local request not synced \u2014 see the request\u2019s "
                               "status"));
        }
    }

    void aReplyWithoutEpochOrRevisionIsNoSnapshot_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        const QJsonArray empty;
        QTest::newRow("no epoch") << QJsonObject{{QStringLiteral("queue"), empty},
                                                 {QStringLiteral("queueRevision"), 9}};
        QTest::newRow("no revision") << QJsonObject{{QStringLiteral("queue"), empty},
                                                    {QStringLiteral("queueEpoch"), QStringLiteral("e1")}};
        QTest::newRow("epoch of another type") << QJsonObject{
            {QStringLiteral("queue"), empty}, {QStringLiteral("queueEpoch"), 1}, {QStringLiteral("queueRevision"), 9}};
        QTest::newRow("fractional revision") << QJsonObject{{QStringLiteral("queue"), empty},
                                                            {QStringLiteral("queueEpoch"), QStringLiteral("e1")},
                                                            {QStringLiteral("queueRevision"), 9.5}};
    }

    void aReplyWithoutEpochOrRevisionIsNoSnapshot()
    {
        QFETCH(QJsonObject, reply);
        auto &remote = client();
        // Before any snapshot was accepted, and as part of an events reply.
        remote.applySnapshot(reply);
        QCOMPARE(requestIDs(remote.queue().outbox()), (QStringList{synced, localOnly}));
        QCOMPARE(requestIDs(storedOutbox()), (QStringList{synced, localOnly}));
        QCOMPARE(remote.queue().queueSyncMessage(), invalidSentence);

        // A real snapshot still applies afterwards: its epoch starts the cursor.
        QVERIFY(remote.queue().applyQueueSnapshot(
            snapshot({QJsonValue(queuedRequest(synced, 1).toJson())}, QStringLiteral("e1"), 1), {}));
        QCOMPARE(requestIDs(remote.queue().outbox()), (QStringList{synced, localOnly}));
    }
};

QUILLMAR_TEST(QueueSyncTest)
#include "QueueSyncTest.moc"
