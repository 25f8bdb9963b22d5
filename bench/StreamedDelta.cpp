// Cost of one streamed "item/agentMessage/delta" (dispatch, timeline update, publication to a
// watching view) with 100 and with 10,000 rows in the selected chat's timeline.

#include "BridgeClient/Remote.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

namespace {
const QString thread = QStringLiteral("019a0000-7c1e-7d42-9b1f-3c6a5e8d2f10");
constexpr int deltas = 20000;

QJsonObject event(const QString &method, const QJsonObject &params)
{
    return {{QStringLiteral("message"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}}},
            {QStringLiteral("at"), 1760000000.0}};
}

double microsPerDelta(int rows)
{
    TestEnvironment environment;
    Remote remote(QStringLiteral("bench"));
    remote.selectChat(Chat{thread, QStringLiteral("Bench"), QString(), QStringLiteral("idle"), 0, std::nullopt});
    for (int row = 0; row < rows; ++row) {
        remote.dispatchEvent(event(
            QStringLiteral("item/completed"),
            {{QStringLiteral("threadId"), thread},
             {QStringLiteral("item"), QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                                  {QStringLiteral("id"), QStringLiteral("row-%1").arg(row)},
                                                  {QStringLiteral("text"), QStringLiteral("An earlier answer.")}}}}));
    }
    // A view that redraws the last row on every change.
    qsizetype shown = 0;
    QObject::connect(&remote, &Remote::entriesChanged, &remote,
                     [&] { shown += remote.entries().constLast().text.size(); });

    QList<QJsonObject> stream;
    for (int index = 0; index < deltas; ++index) {
        stream.append(event(QStringLiteral("item/agentMessage/delta"),
                            {{QStringLiteral("threadId"), thread},
                             {QStringLiteral("itemId"), QStringLiteral("live-%1").arg(index / 50)},
                             {QStringLiteral("delta"), QStringLiteral("word ")}}));
    }
    QElapsedTimer clock;
    clock.start();
    for (const auto &delta : std::as_const(stream))
        remote.dispatchEvent(delta);
    const double micros = double(clock.nsecsElapsed()) / 1000.0 / deltas;
    if (remote.entries().size() != rows + deltas / 50 || shown == 0)
        std::printf("unexpected timeline length %lld\n", static_cast<long long>(remote.entries().size()));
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
