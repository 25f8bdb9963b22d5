#include "BridgeClient/BridgeParts.h"
#include "FakeBridgeLink.h"
#include "ManualClock.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
const QString storeKey = QStringLiteral("project-outgoing-bridge-9");

// Requests r<first>..r<first + count - 1>, oldest first, each carrying `padding` bytes of note.
QJsonArray requests(int first, int count, int padding = 0)
{
    QJsonArray list;
    for (int i = first; i < first + count; ++i) {
        list.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("r%1").arg(i)},
                                {QStringLiteral("note"), QString(padding, QLatin1Char('n'))}});
    }
    return list;
}

QJsonObject eventsReply(const QJsonArray &outgoing)
{
    return QJsonObject{{QStringLiteral("outgoingProjectRequests"), outgoing}};
}

QStringList ids(const QJsonArray &list)
{
    QStringList result;
    for (const auto &element : list)
        result.append(element.toObject().value(u"id").toString());
    return result;
}

QJsonArray stored()
{
    return QJsonDocument::fromJson(UserDefaults::standard().data(storeKey).value_or(QByteArray())).array();
}
} // namespace

// The outgoing project requests an "/events" reply carries are stored in a bounded copy, written only
// when that copy changes.
class OutgoingRequestsStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeBridgeLink> link;
    std::unique_ptr<BridgeParts> parts;

    void apply(const QJsonArray &outgoing) { parts->projects.applyOutgoingProjectRequests(eventsReply(outgoing)); }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        clock = std::make_unique<ManualClock>();
        link = std::make_unique<FakeBridgeLink>();
        link->identity = QStringLiteral("bridge-9");
        parts = std::make_unique<BridgeParts>(*link, *clock);
    }

    void cleanup()
    {
        parts.reset();
        link.reset();
        clock.reset();
    }

    void largeRepliesStoreTheNewestWithinABound()
    {
        QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);
        qint64 written = 0;
        constexpr int replies = 8;
        // Each reply is about 2 MB and adds one request at its end.
        for (int reply = 0; reply < replies; ++reply) {
            const auto outgoing = requests(reply, 1000, 2000);
            apply(outgoing);
            QCOMPARE(parts->projects.outgoingProjectRequests().size(), outgoing.size());
            const auto bytes = UserDefaults::standard().data(storeKey).value_or(QByteArray());
            written += bytes.size();
            QVERIFY2(bytes.size() <= 256 * 1024, qPrintable(QString::number(bytes.size())));
            const auto kept = ids(stored());
            QVERIFY(!kept.isEmpty());
            QCOMPARE(kept, ids(outgoing).mid(ids(outgoing).size() - kept.size()));
        }
        QCOMPARE(writes.count(), replies);
        QVERIFY2(written <= replies * 256 * 1024, qPrintable(QString::number(written)));
    }

    void manySmallRequestsStoreTheNewestCount()
    {
        apply(requests(0, 1000));
        const auto kept = ids(stored());
        QVERIFY(kept.size() < 1000);
        QCOMPARE(kept.last(), QStringLiteral("r999"));
        QCOMPARE(kept, ids(requests(1000 - int(kept.size()), int(kept.size()))));
    }

    void changeBeyondTheStoredCopyWritesNothing()
    {
        auto outgoing = requests(0, 1000);
        apply(outgoing);
        const auto before = stored();
        QSignalSpy writes(&UserDefaults::standard(), &UserDefaults::changed);

        outgoing.removeFirst();
        apply(outgoing);
        QCOMPARE(parts->projects.outgoingProjectRequests().size(), 999);
        QCOMPARE(writes.count(), 0);

        outgoing.append(requests(1000, 1).first());
        apply(outgoing);
        QCOMPARE(writes.count(), 1);
        QCOMPARE(ids(stored()).last(), QStringLiteral("r1000"));
        QCOMPARE(stored().size(), before.size());
    }

    void restartRestoresTheStoredNewest()
    {
        apply(requests(0, 1000));
        const auto kept = stored();
        parts.reset();
        parts = std::make_unique<BridgeParts>(*link, *clock);
        QStringList restored;
        for (const auto &request : parts->projects.outgoingProjectRequests())
            restored.append(request.value(u"id").toString());
        QCOMPARE(restored, ids(kept));
    }
};

QUILLMAR_TEST(OutgoingRequestsStoreTest)
#include "OutgoingRequestsStoreTest.moc"
