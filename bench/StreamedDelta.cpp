// Cost of one streamed "item/agentMessage/delta" (dispatch, timeline update, publication to a
// watching view) with 100 and with 10,000 rows in the selected chat's timeline.

#include "BridgeClient/Remote.h"
#include "Chats/ChatsState.h"
#include "TestEnvironment.h"
#include "TimelineFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {
using namespace TimelineFixture;
constexpr int deltas = 20000;

double microsPerDelta(int rows)
{
    TestEnvironment environment;
    Remote remote(QStringLiteral("bench"));
    fillTimeline(remote, rows);
    // A view that redraws the last row on every change.
    qsizetype shown = 0;
    QObject::connect(&remote.chats(), &ChatsState::entriesChanged, &remote,
                     [&] { shown += remote.chats().entries().constLast().text.size(); });

    const auto stream = deltaStream(deltas);
    QElapsedTimer clock;
    clock.start();
    for (const auto &delta : std::as_const(stream))
        remote.dispatchEvent(delta);
    const double micros = double(clock.nsecsElapsed()) / 1000.0 / deltas;
    if (remote.chats().entries().size() != rows + deltas / 50 || shown == 0)
        std::printf("unexpected timeline length %lld\n", static_cast<long long>(remote.chats().entries().size()));
    return micros;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The best of three runs each, so that a busy machine does not decide the ratio.
    double small = 1e9;
    double large = 1e9;
    for (int run = 0; run < 3; ++run) {
        small = std::min(small, microsPerDelta(100));
        large = std::min(large, microsPerDelta(10000));
    }
    std::printf("streamed delta: %.2f us with 100 rows, %.2f us with 10,000 rows; ratio %.2f (target under 1.5)\n",
                small, large, large / small);
    return 0;
}
