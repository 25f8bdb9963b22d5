// Cost of one streamed "item/agentMessage/delta" with the conversation screen showing the open chat
// offscreen, at 10,000 rows against 100 rows; and the cost of opening a chat whose "thread/turns/list"
// reply holds 10,000 rows, up to a painted screen, against only parsing the same reply.

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "Chats/ConversationView.h"
#include "Chats/TimelinePane.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TimelineFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>

namespace {
using namespace TimelineFixture;
constexpr int deltas = 3000;

void show(ConversationView &view)
{
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    view.conversationPane()->list()->viewport()->repaint();
}

// Each delta is applied and then the event loop runs once, as it does between two bridge replies, so
// that the repaint it schedules is paid for.
double deltaCost(int rows)
{
    TestEnvironment environment;
    Remote remote(QStringLiteral("bench"));
    remote.connectionStateChanged(BridgeConnectionDriver::State::connected());
    fillTimeline(remote, rows);
    ConversationView view(remote, thread);
    show(view);
    return microsecondsPerDelta(remote, deltas);
}

// A newest-first page of finished turns, each a question and its answer.
QByteArray turnsReply(int rows)
{
    QJsonArray turns;
    for (int turn = rows / 2 - 1; turn >= 0; --turn) {
        const auto question = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("userMessage")},
            {QStringLiteral("id"), QStringLiteral("user-%1").arg(turn)},
            {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                               {QStringLiteral("text"), QStringLiteral("Question %1?").arg(turn)}}}}};
        const auto answer = QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                        {QStringLiteral("id"), QStringLiteral("agent-%1").arg(turn)},
                                        {QStringLiteral("text"), QStringLiteral("An answer of a few words, %1.").arg(turn)}};
        turns.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-%1").arg(turn)},
                                 {QStringLiteral("status"), QStringLiteral("completed")},
                                 {QStringLiteral("items"), QJsonArray{question, answer}}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), turns}}).toJson(QJsonDocument::Compact);
}

// The reply opened on a screen that shows the chat, until its rows are painted; against parsing it.
std::pair<double, double> openCost(const QByteArray &reply)
{
    QElapsedTimer clock;
    clock.start();
    const auto parsed = QJsonDocument::fromJson(reply);
    const double parse = double(clock.nsecsElapsed());
    if (!parsed.isObject())
        qFatal("the reply does not parse");

    TestEnvironment environment;
    FakeBridge bridge;
    bridge.route("POST", QStringLiteral("/rpc"), FakeBridge::Reply::bytes(reply));
    Remote remote(QStringLiteral("bench"));
    remote.setEndpoint(bridge.endpoint());
    remote.setToken(QStringLiteral("token"));
    remote.connectionStateChanged(BridgeConnectionDriver::State::connected());
    ConversationView view(remote, thread);
    show(view);
    const Chat chat{thread, QStringLiteral("Bench"), QString(), QStringLiteral("idle"), 0, std::nullopt};
    clock.restart();
    wait(remote.chats().openChat(chat));
    QCoreApplication::processEvents();
    view.conversationPane()->list()->viewport()->repaint();
    const double open = double(clock.nsecsElapsed());
    if (view.conversationPane()->list()->model()->rowCount() != 10000)
        qFatal("the chat did not open with its rows");
    return {open, parse};
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The best of three runs each, so that a busy machine does not decide the ratios.
    double delta[2] = {1e12, 1e12};
    double open = 1e18;
    double parse = 1e18;
    const auto reply = turnsReply(10000);
    for (int run = 0; run < 3; ++run) {
        delta[0] = std::min(delta[0], deltaCost(100));
        delta[1] = std::min(delta[1], deltaCost(10000));
        const auto [opened, parsed] = openCost(reply);
        open = std::min(open, opened);
        parse = std::min(parse, parsed);
    }
    std::printf("one streamed delta with the conversation shown: %.2f us at 100 rows, %.2f us at 10,000 rows\n",
                delta[0], delta[1]);
    std::printf("delta ratio: %.2f (target at most 1.5)\n", delta[1] / delta[0]);
    std::printf("a 10,000-row reply opened to a painted screen: %.1f ms; parsed alone: %.1f ms\n", open / 1e6,
                parse / 1e6);
    std::printf("open ratio: %.2f (target at most 3)\n", open / parse);
    return 0;
}
