#pragma once

#include <QString>

// Writes a crash report when the process dies of a fatal signal (SEGV, BUS, ILL, FPE, ABRT, TRAP), for
// the next start's scan to report, then lets the signal end the process as it would have. Everything
// the handler writes is prepared here, so that the handler itself only formats numbers and writes.
namespace CrashHandler {

// Installs the handler once per process; later calls change nothing. The file goes into `folder` as
// "<identifier>-<time>-<pid>.ips", readable by its owner only.
void install(const QString &folder, const QString &identifier, const QString &version, const QString &build);

} // namespace CrashHandler
