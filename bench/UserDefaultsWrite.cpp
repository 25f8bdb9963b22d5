// Per-write cost of durable settings writes: 10,000 writes of a 2 KB value, reported against the floor
// of writing and syncing the same bytes to a plain file.

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    constexpr int writes = 10000;
    QByteArray value(2048, 'x');

    QElapsedTimer clock;
    QFile floorFile(folder.filePath(QStringLiteral("floor.bin")));
    if (!floorFile.open(QIODevice::WriteOnly))
        return 1;
    clock.start();
    for (int i = 0; i < writes; ++i) {
        value[0] = char('a' + i % 26);
        floorFile.seek(0);
        floorFile.write(value);
        floorFile.flush();
        ::fdatasync(floorFile.handle());
    }
    const double floorMicros = double(clock.nsecsElapsed()) / 1000.0 / writes;

    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.sqlite")));
    clock.restart();
    for (int i = 0; i < writes; ++i) {
        value[0] = char('a' + i % 26);
        value[1] = char('a' + (i / 26) % 26);
        defaults.setData(QStringLiteral("outbox-pairing"), value);
    }
    const double writeMicros = double(clock.nsecsElapsed()) / 1000.0 / writes;

    std::printf("settings write (2 KB, durable): %.1f us per write; floor (write + fdatasync): %.1f us; ratio %.2f\n",
                writeMicros, floorMicros, writeMicros / floorMicros);
    return 0;
}
