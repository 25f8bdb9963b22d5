#pragma once

#include "AppInfo.h"
#include "QuillmarFailureCause.h"

#include <QString>

// The app's diagnostics: a private redacted log, one launch record per start, and reports of
// failures, crashes and bugs handed to this computer's bridge through the shared outbox. Every
// operation only queues work on the store's own thread and returns at once.
namespace QuillmarReports {

// Takes effect only before the store is first used.
void setAppInfo(const AppInfo &info);
AppInfo appInfo();
void start();
void log(const QString &message);
void failure(const QString &errorDescription, const QString &source, QuillmarFailureCause cause);
void reportBug(const QString &title, const QString &detail);
// Stops the store's thread after the work already queued; the program's exit calls it.
void finish();

} // namespace QuillmarReports
