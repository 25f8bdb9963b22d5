// What a bridge chooses (ids, texts, the pace and shape of its replies) cannot step out of a request
// path, break a shown line or hold a connection attempt.

#include "BridgeClient/Remote.h"
#include "ClientTestSupport.h"
#include "FakeBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QFile>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

namespace {
const QString unreadable = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
} // namespace

class UntrustedBridgeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBridge> bridge;
    std::unique_ptr<Remote> remote;

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        bridge = std::make_unique<FakeBridge>();
        remote = clientOf(*bridge);
        remote->connectionDelay = [](int) { return 3600.0; };
    }

    void cleanup()
    {
        remote.reset();
        bridge.reset();
    }

    void anIdStaysOneSegmentOfThePath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("segment");
        QTest::newRow("ordinary") << "d1"
                                  << "d1";
        QTest::newRow("dots inside a name") << "build..zip"
                                            << "build..zip";
        QTest::newRow("three dots") << "..."
                                    << "...";
        QTest::newRow("a slash") << "a/b"
                                 << "a%2Fb";
        QTest::newRow("an escape already") << "a%2F"
                                           << "a%252F";
        QTest::newRow("a query and a fragment") << "a?b#c"
                                                << "a%3Fb%23c";
    }

    void anIdStaysOneSegmentOfThePath()
    {
        QFETCH(QString, id);
        QFETCH(QString, segment);
        bridge->route("GET", QStringLiteral("/downloads/file/*"), FakeBridge::Reply::bytes("archive"));

        const auto saved = runToEnd(remote->downloadFile(id, QStringLiteral("App.zip")));
        QVERIFY2(saved.value, qPrintable(saved.failureText()));
        QFile file(*saved.value);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("archive"));

        const auto requests = bridge->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().target, QStringLiteral("/downloads/file/") + segment);
        // The bridge decodes the segment once and reads the id that was asked for.
        QCOMPARE(QUrl::fromPercentEncoding(segment.toLatin1()), id);
    }

    // Sent, these would ask for the route itself or the folder above it.
    void anIdThatIsNoSegmentIsNotAskedFor_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("one dot") << ".";
        QTest::newRow("two dots") << "..";
    }

    void anIdThatIsNoSegmentIsNotAskedFor()
    {
        QFETCH(QString, id);
        bridge->route("GET", QStringLiteral("/*"), FakeBridge::Reply::bytes("archive"));
        QCOMPARE(failureOf(remote->downloadFile(id, QStringLiteral("App.zip"))),
                 QStringLiteral("The bridge sent an id that cannot be asked for: \"%1\".").arg(id));
        QCOMPARE(bridge->requests().size(), 0);
        QCOMPARE(temporaryDownloads(), QStringList());
    }

    void controlCharactersNeverReachTheShownLines()
    {
        const QString sent = QStringLiteral("first\r\nsecond") + QChar(0) + QStringLiteral("third\x1b[2J\u0085\tend");
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(503, sent));
        const auto failure = failureOf(remote->connectionDriver()->start());
        QCOMPARE(failure, sent); // the error itself is as the bridge sent it; only what is shown changes

        // The connection line is one line.
        QCOMPARE(remote->connectionMessage(), QStringLiteral("This computer is offline or unavailable. Retrying "
                                                             "automatically. first  second third [2J  end"));

        // The error line may run over several lines, so line feeds and tabs stay.
        QVERIFY(runToEnd(remote->runReportingErrors([failure]() -> QCoro::Task<void> {
                    throw QuillmarError(QStringLiteral("Quillmar"), 503, failure);
                    co_return;
                })).finished);
        QCOMPARE(remote->error(), QStringLiteral("first \nsecond third [2J \tend"));
    }

    void healthWithoutContentIsMalformed()
    {
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::bytes("", 204));
        QCOMPARE(failureOf(remote->handshake()), unreadable);
        QVERIFY(!remote->hasHandshake());
    }

    void aDrippingHealthReplyCannotHoldTheHandshake()
    {
        // A byte every 50 ms: the whole reply would take seconds, though no pause reaches the time-out.
        const QByteArray health = R"({"online":true,"sequence":5,"eventEpoch":"e1"})";
        bridge->route("GET", QStringLiteral("/health"), FakeBridge::Reply::drip(health, 50));
        remote->eventPollTiming.handshakeDeadline = 300ms;

        QCOMPARE(failureOf(remote->handshake()), QStringLiteral("The request timed out."));
        QVERIFY(bridge->drippedBytes() < health.size());
        QVERIFY(!remote->hasHandshake());
    }
};

QUILLMAR_TEST(UntrustedBridgeTest)
#include "UntrustedBridgeTest.moc"
