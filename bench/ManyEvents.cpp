// Cost of applying one "/events" reply of 100,000 "turn/started" events, each for its own thread,
// against ten replies of 10,000 such events applied to fresh clients: linear application keeps the
// ratio near 1.

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>

namespace {
QJsonObject reply(int events)
{
    QJsonArray list;
    for (int index = 0; index < events; ++index) {
        const auto thread = QStringLiteral("thread-%1").arg(index, 6, 10, QLatin1Char('0'));
        const QJsonObject params{{QStringLiteral("threadId"), thread},
                                 {QStringLiteral("turn"), QJsonObject{{QStringLiteral("id"), thread + "-turn"}}}};
        list.append(QJsonObject{
            {QStringLiteral("at"), 1760000000.0 + index},
            {QStringLiteral("message"), QJsonObject{{QStringLiteral("method"), QStringLiteral("turn/started")},
                                                    {QStringLiteral("params"), params}}}});
    }
    // Parsed from its bytes, as a poll hands it over.
    const QJsonObject object{{QStringLiteral("cursor"), events}, {QStringLiteral("events"), list}};
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

// Milliseconds to apply the reply to a new client that a view watches.
double applyToNewClient(const QJsonObject &events)
{
    TestEnvironment environment;
    Remote remote(QStringLiteral("bench"));
    // An address the client refuses at once, so that the reply's project refresh sends nothing.
    remote.setEndpoint(QStringLiteral("bench:"));
    qsizetype shown = 0;
    QObject::connect(&remote.chats(), &ChatsState::runningChatIDsChanged, &remote,
                     [&] { shown = remote.chats().runningChatIDs().size(); });
    QElapsedTimer clock;
    clock.start();
    remote.applyEventsReply(events);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // None of the threads is listed, so the client keeps the running turns of only the latest of them.
    const auto threads = events.value(QStringLiteral("events")).toArray().size();
    if (shown != std::min(threads, ChatSessionStore::otherThreadLimit))
        std::printf("unexpected count of running chats %lld\n", static_cast<long long>(shown));
    return ms;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto large = reply(100000);
    const auto small = reply(10000);
    // The best of three runs each (or of as many as the first argument says), so that a busy machine does
    // not decide the ratio.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    double once = 1e12;
    double tenTimes = 1e12;
    for (int run = 0; run < runs; ++run) {
        once = std::min(once, applyToNewClient(large));
        double sum = 0;
        for (int part = 0; part < 10; ++part)
            sum += applyToNewClient(small);
        tenTimes = std::min(tenTimes, sum);
    }
    std::printf("100,000 turn/started events for distinct threads: %.1f ms in one reply, %.1f ms as 10 x 10,000; "
                "ratio %.2f (target at most 3)\n",
                once, tenTimes, once / tenTimes);
    return 0;
}
