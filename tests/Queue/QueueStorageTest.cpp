#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "Queue/QueueState.h"
#include "QueueFixtures.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace QueueFixtures;

namespace {
const QString steerReview =
    QStringLiteral("Needs review: Check whether this active-turn update was delivered before sending it again.");
const QString interruptedSteer =
    QStringLiteral("Needs review: An interrupted active-turn update may already have been delivered. Check the chat.");
const QString recovering = QStringLiteral("Recovering interrupted submission");

QByteArray arrayBytes(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonArray storedArray(const QString &key)
{
    return QJsonDocument::fromJson(UserDefaults::standard().data(key).value_or(QByteArray())).array();
}

QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}
} // namespace

// A queued request's JSON form, the repairs made when the stored queue is read back, and the row
// changes that the Queue tab's list follows.
class QueueStorageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;

    std::unique_ptr<QueueState> restored() { return std::make_unique<QueueState>(*link, *clock); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
    }

    void cleanup()
    {
        link.reset();
        clock.reset();
    }

    void elementsReadOnlyWithTheirRequiredFieldsAndTypes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("readable");
        QTest::newRow("optional null") << "editDraft" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("optional absent") << "revision" << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("created missing") << "created" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("created as text") << "created" << QJsonValue("2024-01-01") << false;
        QTest::newRow("created as zero") << "created" << QJsonValue(0) << true;
        QTest::newRow("status null") << "status" << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("revision as fraction") << "revision" << QJsonValue(2.5) << false;
        QTest::newRow("revision as text") << "revision" << QJsonValue("2") << false;
        QTest::newRow("attachment without id") << "attachments" << QJsonValue(QJsonArray{QJsonObject()}) << false;
        QTest::newRow("unknown key") << "colour" << QJsonValue("blue") << true;
    }

    void elementsReadOnlyWithTheirRequiredFieldsAndTypes()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, readable);
        auto object = queuedRequest(QStringLiteral("A")).toJson();
        object.insert(QStringLiteral("editDraft"), QStringLiteral("kept"));
        object = withKey(object, key, value);
        const auto request = QueuedRequest::fromJson(object);
        QCOMPARE(request.has_value(), readable);
        if (!readable)
            return;
        // Written back, a null or unknown key is left out, never written as null.
        const auto written = request->toJson();
        QCOMPARE(written.contains(key), key != QLatin1String("colour") && !value.isNull() && !value.isUndefined());
        QVERIFY(std::none_of(written.constBegin(), written.constEnd(), [](const QJsonValue &v) { return v.isNull(); }));
    }

    void datesCountFromTwoThousandOne()
    {
        auto request = queuedRequest(QStringLiteral("A"));
        request.created = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
        QCOMPARE(request.toJson().value(QStringLiteral("created")), QJsonValue(725760000));
        const auto zero = QueuedRequest::fromJson(withKey(request.toJson(), QStringLiteral("created"), 0));
        QCOMPARE(zero->created, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    }

    void restoredRequestsAreRepaired_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<int>("attempts"); // -1: none stored
        QTest::addColumn<QString>("repaired");
        QTest::addColumn<int>("repairedAttempts");
        QTest::newRow("queued") << "Queued"
                                << "" << -1 << "Queued" << 0;
        QTest::newRow("sending") << "Sending\u2026"
                                 << "" << -1 << recovering << 1;
        QTest::newRow("sending without ellipsis") << "Sending"
                                                  << "" << -1 << "Sending" << 1;
        QTest::newRow("saving an edit") << "Saving edit\u2026"
                                        << "" << 3 << "Edit saved locally; waiting to sync" << 3;
        QTest::newRow("a steer while sending") << "Sending\u2026"
                                               << "steer" << -1 << steerReview << 1;
        QTest::newRow("a queued steer") << "Queued"
                                        << "steer" << -1 << steerReview << 1;
        QTest::newRow("held for a writer") << "Needs review: Chat already has an active writer"
                                           << "" << 2 << "Waiting for Codex writer" << 2;
        QTest::newRow("writer, other case") << "Needs review: Already Has An Active Writer"
                                            << "" << 2 << "Needs review: Already Has An Active Writer" << 2;
        QTest::newRow("writer, not under review") << "Chat already has an active writer"
                                                  << "" << 2 << "Chat already has an active writer" << 2;
    }

    void restoredRequestsAreRepaired()
    {
        QFETCH(QString, status);
        QFETCH(QString, delivery);
        QFETCH(int, attempts);
        QFETCH(QString, repaired);
        QFETCH(int, repairedAttempts);
        auto request = queuedRequest(QStringLiteral("A"));
        request.status = status;
        if (!delivery.isEmpty())
            request.delivery = delivery;
        if (attempts >= 0)
            request.attempts = attempts;
        const auto result = normalizeRestoredRequest(request);
        QCOMPARE(result.status, repaired);
        QCOMPARE(result.attempts, std::optional<qint64>(repairedAttempts));
    }

    void anUnreadableElementIsKeptAsideAndTheRestRestore()
    {
        auto steer = queuedRequest(QStringLiteral("STEER"));
        steer.delivery = QStringLiteral("steer");
        auto duplicate = queuedRequest(QStringLiteral("A"));
        duplicate.status = QStringLiteral("Sending\u2026");
        const auto broken = withKey(queuedRequest(QStringLiteral("B")).toJson(), QStringLiteral("created"), "today");
        const QJsonValue notAnObject(42);
        UserDefaults::standard().setData(QStringLiteral("outbox-p"),
                                         arrayBytes({queuedRequest(QStringLiteral("A")).toJson(), broken,
                                                     queuedRequest(QStringLiteral("C")).toJson()}));
        UserDefaults::standard().setData(
            QStringLiteral("submissions-p"),
            arrayBytes({duplicate.toJson(), notAnObject, steer.toJson(), queuedRequest(QStringLiteral("D")).toJson()}));

        const auto queue = restored();

        QCOMPARE(requestIDs(queue->outbox()), (QStringList{"A", "C", "STEER", "D"}));
        QCOMPARE(queue->outbox().at(0).status, QStringLiteral("Queued"));
        QCOMPARE(queue->outbox().at(2).status, interruptedSteer);
        QCOMPARE(queue->outbox().at(3).status, recovering);
        QCOMPARE(requestIDs(*QueuedRequest::decodeList(storedArray(QStringLiteral("outbox-p")))),
                 requestIDs(queue->outbox()));
        QCOMPARE(storedArray(QStringLiteral("submissions-p")), QJsonArray());
        // What could not be read waits, unchanged, under keys of its own.
        QCOMPARE(storedArray(QStringLiteral("outbox-unreadable-p")), QJsonArray{broken});
        QCOMPARE(storedArray(QStringLiteral("submissions-unreadable-p")), QJsonArray{notAnObject});

        // A second damaged start keeps the first one's aside as it was.
        UserDefaults::standard().setData(QStringLiteral("outbox-p"), arrayBytes({notAnObject}));
        const auto again = restored();
        QCOMPARE(storedArray(QStringLiteral("outbox-unreadable-p")), QJsonArray{broken});
        QCOMPARE(storedArray(QStringLiteral("outbox-unreadable-p-2")), QJsonArray{notAnObject});
        QCOMPARE(requestIDs(again->outbox()), QStringList());
    }

    void aStoredValueThatIsNoListIsKeptAsideWhole_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("[{\"id\":");
        QTest::newRow("an object") << QByteArray("{\"id\":\"A\"}");
    }

    void aStoredValueThatIsNoListIsKeptAsideWhole()
    {
        QFETCH(QByteArray, stored);
        UserDefaults::standard().setData(QStringLiteral("outbox-p"), stored);
        const auto queue = restored();
        QVERIFY(queue->outbox().isEmpty());
        QCOMPARE(UserDefaults::standard().data(QStringLiteral("outbox-unreadable-p")), std::optional(stored));
        QCOMPARE(storedArray(QStringLiteral("outbox-p")), QJsonArray());
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("submissions-unreadable-p")));
    }

    void submissionsAreStoredAsTheyChange()
    {
        const auto queue = restored();
        auto request = queuedRequest(QStringLiteral("A"));
        queue->markNeedsReview(QStringLiteral("Check it."), request);
        QCOMPARE(queue->outbox().at(0).status, QStringLiteral("Needs review: Check it."));
        // Already there: the entry keeps its status, nothing is stored.
        UserDefaults::standard().remove(QStringLiteral("outbox-p"));
        queue->markNeedsReview(QStringLiteral("Other."), request);
        QCOMPARE(queue->outbox().at(0).status, QStringLiteral("Needs review: Check it."));
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("outbox-p")));
    }

    void rowChangesFollowTheOutbox_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("changes");
        QTest::newRow("append") << QStringList{"A"} << QStringList{"A", "B"} << "+1B";
        QTest::newRow("remove two") << QStringList{"A", "B", "C"} << QStringList{"B"} << "-2C -0A";
        QTest::newRow("replace in place") << QStringList{"A", "B"} << QStringList{"A", "X", "B"} << "+1X";
        QTest::newRow("changed text") << QStringList{"A", "B"} << QStringList{"A", "B*"} << "~1B";
        QTest::newRow("reordered") << QStringList{"A", "B"} << QStringList{"B", "A"} << "reset";
        QTest::newRow("nothing") << QStringList{"A"} << QStringList{"A"} << "";
    }

    void rowChangesFollowTheOutbox()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QString, changes);
        const auto list = [](const QStringList &ids) {
            QList<QueuedRequest> requests;
            for (auto id : ids) {
                const bool changed = id.endsWith(QLatin1Char('*'));
                id.remove(QLatin1Char('*'));
                auto request = queuedRequest(id);
                if (changed)
                    request.text = QStringLiteral("Changed");
                requests.append(request);
            }
            return requests;
        };
        const auto queue = restored();
        queue->setOutbox(list(before));
        QList<QList<OutboxChange>> seen;
        connect(queue.get(), &QueueState::outboxRowsChanged, this,
                [&seen](const QList<OutboxChange> &each) { seen.append(each); });
        queue->setOutbox(list(after));
        QStringList words;
        for (const auto &change : seen.value(0)) {
            switch (change.kind) {
            case OutboxChange::Kind::Inserted:
                words.append(QStringLiteral("+%1%2").arg(change.row).arg(change.id));
                break;
            case OutboxChange::Kind::Removed:
                words.append(QStringLiteral("-%1%2").arg(change.row).arg(change.id));
                break;
            case OutboxChange::Kind::Changed:
                words.append(QStringLiteral("~%1%2").arg(change.row).arg(change.id));
                break;
            case OutboxChange::Kind::Reset:
                words.append(QStringLiteral("reset"));
                break;
            }
        }
        QCOMPARE(words.join(QLatin1Char(' ')), changes);
        QCOMPARE(seen.size(), changes.isEmpty() ? 0 : 1);
    }
};

QUILLMAR_TEST(QueueStorageTest)
#include "QueueStorageTest.moc"
