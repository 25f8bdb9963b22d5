// Longest pause of the event loop while a client receives and applies one large "/events" reply: 15 MB of
// 1,000,000 tiny events, and 100,000 streamed words of answers in 100 chats. A ticker every millisecond
// records the largest gap between its ticks; reported against parsing the same bytes on a worker thread,
// so that a slower machine moves both figures alike.

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {
// {"cursor":N,"events":[{"at":1000000},{"at":1000001},...]}: 15 bytes an event.
QByteArray tinyEvents(int count)
{
    QByteArray body = "{\"cursor\":" + QByteArray::number(count) + ",\"events\":[";
    body.reserve(count * 15 + 64);
    for (int index = 0; index < count; ++index) {
        if (index > 0)
            body += ',';
        body += "{\"at\":" + QByteArray::number(1'000'000 + index) + '}';
    }
    body += "]}";
    return body;
}

// `count` streamed words of answers in 100 chats, one item each, taking turns.
QByteArray streamedWords(int count)
{
    QByteArray body = "{\"cursor\":" + QByteArray::number(count) + ",\"events\":[";
    for (int index = 0; index < count; ++index) {
        if (index > 0)
            body += ',';
        const auto thread = QByteArray::number(index % 100).rightJustified(6, '0');
        body += R"({"at":1760000000,"message":{"method":"item/agentMessage/delta","params":{"threadId":"thread-)" +
                thread + R"(","itemId":"item-)" + thread + R"(","delta":"word )" + QByteArray::number(index) +
                R"( "}}})";
    }
    body += "]}";
    return body;
}

struct Run
{
    double longestStallMs = 0;
    QString failure;
};

// A bridge that answers every poll with the body, serving from a thread of its own as a real bridge serves
// from a process of its own, so that its writing is not counted as the client's stall.
class BridgeThread
{
public:
    explicit BridgeThread(const QByteArray &body)
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        onBridgeThread([&] {
            m_bridge = new FakeBridge;
            m_bridge->route("GET", QStringLiteral("/health"),
                            FakeBridge::Reply::json({{"online", true}, {"sequence", 0}, {"build", "62"}}));
            m_bridge->route("GET", QStringLiteral("/events"), FakeBridge::Reply::bytes(body));
            m_endpoint = m_bridge->endpoint();
        });
    }

    ~BridgeThread()
    {
        onBridgeThread([&] { delete m_bridge; });
        m_thread.quit();
        m_thread.wait();
    }

    const QString &endpoint() const { return m_endpoint; }

private:
    void onBridgeThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_anchor, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_anchor;
    FakeBridge *m_bridge = nullptr;
    QString m_endpoint;
};

// One poll of a fresh client against a bridge that answers it with `body`, watched by a 1-ms ticker.
Run receive(const QByteArray &body, qint64 cursor)
{
    TestEnvironment environment;
    BridgeThread bridge(body);
    Remote remote(QStringLiteral("bench"));
    remote.setEndpoint(bridge.endpoint());
    remote.setToken(QStringLiteral("secret"));
    Run run;
    if (const auto handshake = runToEnd(remote.handshake()); !handshake.value) {
        run.failure = QStringLiteral("handshake: ") + handshake.failureText();
        return run;
    }
    // Whatever the handshake started (the library load) settles before the watch begins.
    runToEnd(remote.libraryLoader().finished());

    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1ms);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestStallMs = std::max(run.longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    const auto poll = runToEnd(remote.pollEvents(true), 10min);
    // The last stretch, from the last tick to the end of the poll, counts too.
    run.longestStallMs = std::max(run.longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
    ticker.stop();

    if (!poll.value)
        run.failure = QStringLiteral("poll: ") + poll.failureText();
    else if (remote.cursor() != cursor)
        run.failure = QStringLiteral("cursor %1, not %2").arg(remote.cursor()).arg(cursor);
    return run;
}

// Milliseconds to parse the bytes on a thread of the shared pool, where a client parses a large reply; the
// best of three, so that the first run's fresh memory does not decide the figure.
double workerParseMs(const QByteArray &body)
{
    double best = 1e12;
    for (int attempt = 0; attempt < 3; ++attempt) {
        double ms = 1e12;
        QThreadPool::globalInstance()->start([&] {
            QElapsedTimer clock;
            clock.start();
            const auto document = QJsonDocument::fromJson(body);
            if (document.isObject())
                ms = double(clock.nsecsElapsed()) / 1e6;
        });
        QThreadPool::globalInstance()->waitForDone();
        best = std::min(best, ms);
    }
    return best;
}

bool report(const char *name, const QByteArray &body, qint64 cursor)
{
    const auto run = receive(body, cursor);
    if (!run.failure.isEmpty()) {
        std::printf("%s: the reply was not applied: %s\n", name, qPrintable(run.failure));
        return false;
    }
    const double parseMs = workerParseMs(body);
    std::printf("%s (%.1f MB): longest main-thread stall %.1f ms, parse on a worker %.1f ms; ratio %.3f (target at "
                "most 0.1)\n",
                name, double(body.size()) / 1e6, run.longestStallMs, parseMs, run.longestStallMs / parseMs);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool applied = report("1,000,000 tiny events", tinyEvents(1'000'000), 1'000'000);
    applied = report("100,000 streamed words", streamedWords(100'000), 100'000) && applied;
    return applied ? 0 : 1;
}
