#pragma once

#include <QJsonValue>
#include <QString>
#include <QtGlobal>
#include <optional>

// One running process, told apart from a later process that reuses its id by its start time.
struct BridgeProcess
{
    qint32 pid = 0;
    std::optional<quint64> startTime; // clock ticks after boot; absent when it could not be read

    bool operator==(const BridgeProcess &) const = default;
};

// The process a bridge names in "bridgePid": nothing unless it is an integer above 1 that fits a
// process id (0, 1 and negative ids name a process group, init or everything to kill(2)).
std::optional<BridgeProcess> identifyBridgeProcess(const QJsonValue &bridgePid,
                                                   const QString &procFolder = QStringLiteral("/proc"));

// The start time in field 22 of /proc/<pid>/stat, or nothing when the process is gone. `zombie` tells
// whether the process has ended and only waits to be reaped.
std::optional<quint64> processStartTime(qint32 pid, bool *zombie = nullptr,
                                        const QString &procFolder = QStringLiteral("/proc"));

// Whether the process still runs: kill(pid, 0) succeeds or fails only for lack of permission, it is not
// a zombie, and its start time is the one recorded (otherwise the id now names another program). A
// process whose start time was not recorded counts as gone.
bool isBridgeProcessAlive(const BridgeProcess &process, const QString &procFolder = QStringLiteral("/proc"));
