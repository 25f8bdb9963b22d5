#pragma once

#include "Core/Clock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// How one device tool run ended: its exit status (-1 when it did not exit normally) and what it wrote
// to standard output and standard error, bounded.
struct DeviceToolRun
{
    int exitCode = -1;
    QString log;
};

// Runs the device tools (libimobiledevice's command-line tools and ours) as child processes, one
// private working folder per run that holds "output.log" and is removed when the run ends.
namespace DeviceToolRunner {

// Where the tools are: $QUILLMAR_DEVICE_TOOLS, else /usr/bin (our own "quillmar-" tools: beside the program).
QString toolsFolder();
QString toolPath(const QString &tool);

// Starts `tool` with `arguments` and awaits its end. The tools take no time-out of their own, so a run
// still going 10 s past `timeoutSeconds` on `clock` is ended and fails with the last message of
// describeToolFailure. Throws the file system's error when the working folder or its log cannot be made,
// "Could not start <path>: <reason>." when the tool cannot start.
QCoro::Task<DeviceToolRun> execute(QString tool, QStringList arguments, int timeoutSeconds, QPointer<Clock> clock);

// The run succeeded: exit status 0 and, for a run that reports an outcome, "info"/"outcome" "success".
bool succeeded(const DeviceToolRun &run, const QJsonObject *result);
// Throws MobileInstallError with the message that the run's log maps to unless the run succeeded.
void requireSuccess(const DeviceToolRun &run, const QJsonObject *result = nullptr);

// The one sentence for the user that a failed run's log maps to.
QString describeToolFailure(const QString &log);
// The last message of the table: no row matched.
QString genericFailure();

// A device's hardware identifier as the Wi-Fi set-up takes it: 8 to 80 ASCII letters, digits and
// hyphens, starting with a letter or digit so that it never reads as an option.
bool isWirelessIdentifier(const QString &identifier);

} // namespace DeviceToolRunner
