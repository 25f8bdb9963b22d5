#pragma once

#include "Core/Async.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class Clock;
class BridgeClient;

// The one download protocol: the bridge prepares a file, the client polls its status once a second until
// it is "ready" (then fetches it into a private folder) or "failed". Nothing of a run is stored; a run that
// is cut off leaves nothing and cannot be resumed.
namespace DownloadRun {

// What a finished run fetched: the stored file and the name the ready status gave.
struct Fetched
{
    QString file;
    QString filename;
};

// The first bridge build that prepares a chosen version of an app.
inline constexpr qint64 versionBuild = 59;

// The status loop for the prepared download `id`: each status request with `statusTimeout` (the client's
// default when none); `ready` hears the file's name before the fetch. Ends at "ready", "failed", a failed
// request or the token's cancellation, checked before each status request and during each pause.
QCoro::Task<Fetched> follow(QPointer<BridgeClient> remote, QString id, std::optional<double> statusTimeout,
                            Clock *clock, std::function<void(const QString &filename)> ready, CancellationToken cancel);

// The Downloads screen's run: prepares the artifact, or without one the project's source, with the
// client's default time-outs.
QCoro::Task<Fetched> downloadProject(QPointer<BridgeClient> remote, QString projectID, std::optional<QString> artifact,
                                     Clock *clock, std::function<void(const QString &filename)> ready,
                                     CancellationToken cancel);

// The App Store's run for an app record and a version ("" for its current build): 20 seconds to prepare,
// 10 for each status request.
QCoro::Task<Fetched> downloadApp(QPointer<BridgeClient> remote, QJsonObject app, QString version, Clock *clock,
                                 CancellationToken cancel);
// Whether the bridge can prepare this version: any bridge for the current build, build 59 for a chosen one.
bool versionAllowed(const QString &bridgeBuild, const QString &version);

// Awaits a screen's run and ends a failed one for the screen `owner`: the failure's description replaces
// its message (`show`) and the run stops (`stop`). Returns the fetched file, the run still going, for the
// screen to offer; nothing after a failure or once the owner is gone, when neither is called.
QCoro::Task<std::optional<Fetched>> settle(QPointer<QObject> owner, QCoro::Task<Fetched> run,
                                           std::function<void(const QString &message)> show,
                                           std::function<void()> stop);

} // namespace DownloadRun
