#include "LocalHost/BridgeProcess.h"

#include "Core/Json.h"

#include <QFile>
#include <cerrno>
#include <limits>
#include <signal.h>

std::optional<BridgeProcess> identifyBridgeProcess(const QJsonValue &bridgePid, const QString &procFolder)
{
    const auto pid = jsonInteger(bridgePid);
    if (!pid || *pid <= 1 || *pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    BridgeProcess process;
    process.pid = qint32(*pid);
    process.startTime = processStartTime(process.pid, nullptr, procFolder);
    return process;
}

std::optional<quint64> processStartTime(qint32 pid, bool *zombie, const QString &procFolder)
{
    QFile file(procFolder + QStringLiteral("/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto line = file.readAll();
    // The command name in parentheses may hold spaces and parentheses itself: the fields that follow
    // start after the last ")".
    const auto close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const auto fields = line.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (state); the start time is field 22.
    if (fields.size() < 20)
        return std::nullopt;
    if (zombie)
        *zombie = fields.at(0) == "Z" || fields.at(0) == "X";
    bool ok = false;
    const auto start = fields.at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

bool isBridgeProcessAlive(const BridgeProcess &process, const QString &procFolder)
{
    // An id that could not be pinned to a process when the bridge named it proves nothing.
    if (process.pid <= 1 || !process.startTime)
        return false;
    if (::kill(process.pid, 0) != 0 && errno != EPERM)
        return false;
    bool zombie = false;
    const auto start = processStartTime(process.pid, &zombie, procFolder);
    if (zombie)
        return false;
    return start == process.startTime;
}
