// Replies that a hostile or broken bridge sends: each fails with the user's sentence, and nothing of it
// is applied, stored or kept.

#include "Approvals/ApprovalsState.h"
#include "BridgeClient/Remote.h"
#include "Chats/ChatAttachment.h"
#include "Chats/ChatsState.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "Platform/AppPaths.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeBridge::Reply)

namespace {
const QString lost = QStringLiteral("The network connection was lost.");
const QString unreadable = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
const QString tooLarge =
    QStringLiteral("The bridge sent a larger reply than this request accepts, so nothing of it was used.");
const QString unverified =
    QStringLiteral("The bridge's reply did not match its checksum, so nothing of it was used. Try again.");
const QString redirected = QStringLiteral("The bridge redirected this request to another address. Redirects are not "
                                          "followed, so that the pairing token goes to no one else; check the bridge "
                                          "address.");
const QString photoID = QString(64, QLatin1Char('a'));
constexpr qint64 mebibyte = 1024 * 1024;

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    for (const auto &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            files += filesBelow(entry.filePath());
        else
            files.append(entry.filePath());
    }
    return files;
}
} // namespace

class HostileReplyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

    // A client that has polled once: cursor 6, one pending request.
    void connectOnce()
    {
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 5}, {"eventEpoch", "e1"}}));
        bridge->routeOnce("GET", QStringLiteral("/events"),
                          FakeBridge::Reply::json({{"cursor", 6}, {"pending", QJsonArray{QJsonObject{{"id", 1}}}}}));
        QVERIFY(runToEnd(remote->handshake()).value);
        QVERIFY(runToEnd(remote->pollEvents(true)).value);
        QCOMPARE(remote->cursor(), 6);
    }

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge);
        remote->eventPollTiming.pollInterval = {};
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void hostileRepliesFailAndLeaveNothingBehind_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<FakeBridge::Reply>("reply");
        QTest::addColumn<QString>("failure");

        const QByteArray object = R"({"cursor":99,"pending":[]})";
        QTest::newRow("request: body cut short") << "request" << FakeBridge::Reply::cut(object, 4096) << lost;
        QTest::newRow("request: an array") << "request" << FakeBridge::Reply::bytes("[1,2]") << unreadable;
        QTest::newRow("request: a string") << "request" << FakeBridge::Reply::bytes(R"("ok")") << unreadable;
        QTest::newRow("request: not JSON") << "request" << FakeBridge::Reply::bytes("<html>") << unreadable;
        QTest::newRow("request: declares more than the limit")
            << "request" << FakeBridge::Reply::cut(object, 17 * mebibyte) << tooLarge;
        QTest::newRow("request: endless body") << "request" << FakeBridge::Reply::endlessBody() << tooLarge;
        QTest::newRow("request: digest of other bytes")
            << "request" << FakeBridge::Reply::withDigest(object, "other bytes") << unverified;

        QTest::newRow("poll: body cut short") << "poll" << FakeBridge::Reply::cut(object, 4096) << lost;
        QTest::newRow("poll: an array") << "poll" << FakeBridge::Reply::bytes("[1,2]") << unreadable;
        // Bodies this large are read on a worker thread; its failure is the same.
        QTest::newRow("poll: large array")
            << "poll" << FakeBridge::Reply::bytes("[" + QByteArray("1,").repeated(200'000) + "1]") << unreadable;
        QTest::newRow("poll: large body that is not whole JSON")
            << "poll"
            << FakeBridge::Reply::bytes(R"({"cursor":99,"events":[)" + QByteArray(R"({"at":1},)").repeated(50'000))
            << unreadable;
        QTest::newRow("poll: endless body") << "poll" << FakeBridge::Reply::endlessBody() << tooLarge;
        QTest::newRow("poll: declares more than the limit")
            << "poll" << FakeBridge::Reply::cut(object, 33 * mebibyte) << tooLarge;
        QTest::newRow("poll: redirect") << "poll" << FakeBridge::Reply::redirect(307, QStringLiteral("/events"))
                                        << redirected;
        // A byte every 50 ms against a margin of 300 ms: the whole reply would take ten seconds.
        QTest::newRow("poll: dripping body")
            << "poll" << FakeBridge::Reply::drip(object.repeated(8), 50) << QStringLiteral("The request timed out.");

        QTest::newRow("photo: endless body") << "photo" << FakeBridge::Reply::endlessBody() << "Photo unavailable";
        QTest::newRow("photo: body cut short") << "photo" << FakeBridge::Reply::cut("jpeg", 4096) << lost;

        QTest::newRow("download: body cut short") << "download" << FakeBridge::Reply::cut("archive", 4096) << lost;
        QTest::newRow("download: no length") << "download" << FakeBridge::Reply::withoutLength("archive") << lost;
        QTest::newRow("download: digest of other bytes")
            << "download" << FakeBridge::Reply::withDigest("archive", "other bytes") << unverified;
        QTest::newRow("download: unreadable digest") << "download" << [] {
            auto reply = FakeBridge::Reply::bytes("archive");
            reply.headers.append(qMakePair(QByteArray("Repr-Digest"), QByteArray("sha-256=not base64")));
            return reply;
        }() << unverified;
        QTest::newRow("download: declares more than the limit")
            << "download" << FakeBridge::Reply::cut("archive", 9 * 1024 * mebibyte) << tooLarge;
    }

    void hostileRepliesFailAndLeaveNothingBehind()
    {
        QFETCH(QString, route);
        QFETCH(FakeBridge::Reply, reply);
        QFETCH(QString, failure);
        const auto leftoversBefore = temporaryDownloads();

        if (route == QLatin1String("request")) {
            bridge->route("GET", QStringLiteral("/projects"), reply);
            QCOMPARE(failureOf(remote->request(QStringLiteral("/projects"))), failure);
        } else if (route == QLatin1String("poll")) {
            connectOnce();
            // A dripping body must meet the margin; any other reply is judged by its bytes, however slowly a
            // loaded machine streams them.
            remote->eventPollTiming.replyMargin = reply.dripMs > 0 ? 300ms : 10min;
            bridge->route("GET", QStringLiteral("/events"), reply);
            QCOMPARE(failureOf(remote->pollEvents(false)), failure);
            QCOMPARE(remote->cursor(), 6);
            QCOMPARE(remote->approvals().pending().size(), 1);
        } else if (route == QLatin1String("photo")) {
            bridge->route("GET", QStringLiteral("/attachments/") + photoID, reply);
            QCOMPARE(failureOf(remote->chats().loadPhoto(photoID)), failure);
            QVERIFY(filesBelow(ChatAttachment::photoFolder()).isEmpty());
        } else {
            bridge->route("GET", QStringLiteral("/downloads/file/d1"), reply);
            QCOMPARE(failureOf(remote->downloadFile(QStringLiteral("d1"), QStringLiteral("App.zip"))), failure);
            QVERIFY(filesBelow(AppPaths::caches() + QStringLiteral("/Quillmar/Downloads")).isEmpty());
            QCOMPARE(temporaryDownloads(), leftoversBefore);
        }
    }

    void anEndlessBodyIsCutOffNotReadToItsEnd()
    {
        bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::endlessBody());
        QCOMPARE(failureOf(remote->request(QStringLiteral("/projects"))), tooLarge);
        // The client closed the connection; the fake would have sent forever.
        QTRY_COMPARE(bridge->endlessBodiesClosed(), 1);
    }

    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : {301, 302, 303, 307, 308})
            QTest::addRow("%d", status) << status;
    }

    void redirectsAreNotFollowed()
    {
        QFETCH(int, status);
        FakeBridge elsewhere;
        elsewhere.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json({{"online", true}}));
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::redirect(status, elsewhere.endpoint() + QStringLiteral("/health")));

        const auto outcome = runToEnd(remote->request(QStringLiteral("/health")));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), QStringLiteral("Quillmar"));
        QCOMPARE(outcome.error->code(), status);
        QCOMPARE(outcome.error->localizedDescription(), redirected);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void aDigestThatMatchesIsAccepted()
    {
        const QByteArray object = R"({"projects":[]})";
        bridge->route("GET", QStringLiteral("/projects"), FakeBridge::Reply::withDigest(object, object));
        const auto reply = runToEnd(remote->request(QStringLiteral("/projects")));
        QVERIFY(reply.value);
        QCOMPARE(*reply.value, (QJsonObject{{QStringLiteral("projects"), QJsonArray()}}));

        bridge->route("GET", QStringLiteral("/downloads/file/d1"), FakeBridge::Reply::withDigest("archive", "archive"));
        const auto path = runToEnd(remote->downloadFile(QStringLiteral("d1"), QStringLiteral("App.zip")));
        QVERIFY(path.value);
        QFile file(*path.value);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("archive"));
    }

    void aLongPollMayBeHeldForItsWait()
    {
        bridge->route("GET", QStringLiteral("/health"),
                      FakeBridge::Reply::json({{"online", true}, {"sequence", 5}, {"build", "62"}}));
        QVERIFY(runToEnd(remote->handshake()).value);
        // Held longer than the margin alone: the deadline is the bridge's wait plus the margin.
        remote->eventPollTiming.replyMargin = 100ms;
        auto held = FakeBridge::Reply::json({{"cursor", 8}});
        held.delayMs = 400;
        bridge->route("GET", QStringLiteral("/events"), held);
        QVERIFY(runToEnd(remote->pollEvents(true)).value);
        QCOMPARE(remote->cursor(), 8);
    }
};

QUILLMAR_TEST(HostileReplyTest)
#include "HostileReplyTest.moc"
