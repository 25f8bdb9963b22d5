// Cost of one streamed "item/agentMessage/delta" (dispatch, timeline update, publication to the
// timeline's list model and a view watching it) with 100 and with 10,000 rows in the selected chat's
// timeline.

#include "BridgeClient/Remote.h"
#include "Chats/ChatTimelineModel.h"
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
    // A view that redraws the rows each change names, and must never need to redraw them all.
    ChatTimelineModel model(remote.chats());
    qsizetype shown = 0;
    int changedRows = 0;
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [&](const QModelIndex &first, const QModelIndex &last) {
                         changedRows += last.row() - first.row() + 1;
                         shown += model.data(first).toString().size();
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [&](const QModelIndex &, int first) { shown += model.data(model.index(first)).toString().size(); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [&] { ++resets; });

    const auto stream = deltaStream(deltas);
    QElapsedTimer clock;
    clock.start();
    for (const auto &delta : std::as_const(stream))
        remote.dispatchEvent(delta);
    const double micros = double(clock.nsecsElapsed()) / 1000.0 / deltas;
    if (model.rowCount() != rows + deltas / 50 || shown == 0)
        std::printf("unexpected timeline length %d\n", model.rowCount());
    // Each delta after a row's first changes that row alone.
    if (changedRows != deltas - deltas / 50 || resets != 0)
        std::printf("unexpected row signals: %d rows changed, %d resets\n", changedRows, resets);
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
