// Requests in flight when their client, their session or their caller's interest goes: each ends as
// cancelled and touches nothing that is gone (CI runs this under AddressSanitizer).

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "Platform/AppPaths.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QDir>
#include <QTest>

namespace {
const QString photoID = QString(64, QLatin1Char('a'));

// How a task ended, shared with the test while the task runs on.
struct Run
{
    bool finished = false;
    bool cancelled = false;
    QString failure;
};

template <typename T> QCoro::Task<void> track(QCoro::Task<T> task, std::shared_ptr<Run> run)
{
    try {
        co_await task;
    } catch (const CancellationError &) {
        run->cancelled = true;
    } catch (const std::exception &error) {
        run->failure = describeError(error);
    }
    run->finished = true;
}
} // namespace

class RequestLifetimeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
    }

    void cleanup() { bridge.reset(); }

    void removingTheClientEndsItsRequests_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("midBody");
        for (const char *route : {"request", "poll", "photo", "download"}) {
            QTest::addRow("%s waiting for the answer", route) << QString::fromLatin1(route) << false;
            QTest::addRow("%s in the middle of the body", route) << QString::fromLatin1(route) << true;
        }
    }

    void removingTheClientEndsItsRequests()
    {
        QFETCH(QString, route);
        QFETCH(bool, midBody);
        auto reply = FakeBridge::Reply::drip(QByteArray(4096, 'x'), 20);
        if (!midBody) {
            reply = FakeBridge::Reply::json({});
            reply.hold = true;
        }
        bridge->route("GET", QStringLiteral("/*"), reply);
        const auto leftoversBefore = temporaryDownloads();

        auto remote = clientOf(*bridge);
        auto run = std::make_shared<Run>();
        if (route == QLatin1String("request"))
            track(remote->request(QStringLiteral("/projects")), run);
        else if (route == QLatin1String("poll"))
            track(remote->pollEvents(true), run);
        else if (route == QLatin1String("photo"))
            track(remote->chats().loadPhoto(photoID), run);
        else
            track(remote->downloadFile(QStringLiteral("d1"), QStringLiteral("App.zip")), run);
        if (midBody)
            QTRY_VERIFY(bridge->drippedBytes() >= 3);
        else
            QTRY_COMPARE(bridge->heldCount(), 1);

        // As when the user removes the profile: the client goes with its sessions and their replies.
        remote.reset();
        QTRY_VERIFY(run->finished);
        QVERIFY(run->cancelled);
        QVERIFY(run->failure.isEmpty());
        QCOMPARE(temporaryDownloads(), leftoversBefore);
        QVERIFY(QDir(AppPaths::caches() + QStringLiteral("/Quillmar/Downloads")).isEmpty());
    }

    void aSessionThatGoesAwayEndsTheWait()
    {
        auto held = FakeBridge::Reply::json({});
        held.hold = true;
        bridge->route("GET", QStringLiteral("/events"), held);
        auto *session = new BridgeSession(120);
        BridgeURLRequest request;
        request.request = QNetworkRequest(QUrl(bridge->endpoint() + QStringLiteral("/events")));
        auto run = std::make_shared<Run>();
        track(sendRequest(session, request, ReplyLimits(1024)), run);
        QTRY_COMPARE(bridge->heldCount(), 1);

        delete session;
        QTRY_VERIFY(run->finished);
        QVERIFY(run->cancelled);
    }

    void cancellingAbortsTheReply()
    {
        auto held = FakeBridge::Reply::json({});
        held.hold = true;
        bridge->route("GET", QStringLiteral("/events"), held);
        BridgeSession session(120);
        BridgeURLRequest request;
        request.request = QNetworkRequest(QUrl(bridge->endpoint() + QStringLiteral("/events")));
        CancellationToken cancel;
        auto run = std::make_shared<Run>();
        track(sendRequest(&session, request, ReplyLimits(1024), cancel), run);
        QTRY_COMPARE(bridge->heldCount(), 1);

        cancel.cancel();
        QTRY_VERIFY(run->finished);
        QVERIFY(run->cancelled);
        // The connection is closed, not left to the bridge to answer.
        QTRY_COMPARE(bridge->openConnections(), 0);
    }
};

QUILLMAR_TEST(RequestLifetimeTest)
#include "RequestLifetimeTest.moc"
