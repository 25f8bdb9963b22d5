// Peak memory of a client while a bridge sends an "/events" body without end: the poll refuses the
// body at its limit, so the peak stays near the limit however long the bridge would go on. Reported
// against the limit.

#include "BridgeClient/Remote.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <chrono>
#include <cstdio>

namespace {
// A figure of /proc/self/status, in bytes.
double statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return 0;
}

// Starts the peak figure afresh from what the process holds now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnvironment environment;

    FakeBridge bridge;
    bridge.route("GET", QStringLiteral("/events"), FakeBridge::Reply::endlessBody());
    Remote remote(QStringLiteral("bench"));
    remote.setEndpoint(bridge.endpoint());
    remote.setToken(QStringLiteral("secret"));

    resetPeak();
    const double atRest = statusBytes("VmRSS");
    const auto failure = runToEnd(remote.pollEvents(true), std::chrono::minutes(10)).failureText();
    const double growth = statusBytes("VmHWM") - atRest;

    const double megabyte = 1024.0 * 1024.0;
    std::printf("endless events body: refused (\"%s\") after the bridge wrote %.1f MiB; peak memory %.1f MiB above "
                "%.1f MiB at rest; limit %.1f MiB; ratio %.2f (target at most 3)\n",
                qPrintable(failure), double(bridge.endlessBytesSent()) / megabyte, growth / megabyte, atRest / megabyte,
                double(eventsReplyLimit) / megabyte, growth / double(eventsReplyLimit));
    return 0;
}
