#include "Downloads/DownloadRun.h"

#include "BridgeClient/BridgeClient.h"
#include "BridgeClient/BridgeURLRequest.h"
#include "BridgeClient/BuildGate.h"
#include "Core/Clock.h"
#include "Core/Json.h"
#include "Core/QuillmarError.h"

#include <chrono>

namespace DownloadRun {
namespace {
const QString failedWithoutReason = QStringLiteral("Download failed. Prepare the file again.");

QString textOf(const QJsonObject &reply, QStringView key)
{
    return jsonString(reply, key).value_or(QString());
}

// The id as one segment of the path; an empty id asks for the bare path, as the bridge's reply lacked one.
QString statusPath(const QString &id)
{
    return QStringLiteral("/downloads/status/") + (id.isEmpty() ? QString() : pathSegment(id));
}
} // namespace

QCoro::Task<Fetched> follow(QPointer<BridgeClient> remote, QString id, std::optional<double> statusTimeout,
                            Clock *clock, std::function<void(const QString &filename)> ready, CancellationToken cancel)
{
    const auto path = statusPath(id);
    while (true) {
        cancel.checkCancellation();
        const auto reply = co_await requireAlive(remote)->request(path, std::nullopt, statusTimeout, cancel);
        const auto status = textOf(reply, u"status");
        if (status == QLatin1String("failed")) {
            // A failure without a reason still has to read as one.
            const auto error = textOf(reply, u"error");
            throw QuillmarError(QStringLiteral("Quillmar"), 1, error.isEmpty() ? failedWithoutReason : error);
        }
        if (status == QLatin1String("ready")) {
            const auto filename = textOf(reply, u"filename");
            if (ready)
                ready(filename);
            cancel.checkCancellation();
            const auto file = co_await requireAlive(remote)->downloadFile(id, filename);
            co_return Fetched{file, filename};
        }
        co_await clock->sleep(std::chrono::seconds(1), cancel);
    }
}

QCoro::Task<Fetched> downloadProject(QPointer<BridgeClient> remote, QString projectID, std::optional<QString> artifact,
                                     Clock *clock, std::function<void(const QString &filename)> ready,
                                     CancellationToken cancel)
{
    QJsonObject body{{QStringLiteral("project"), projectID}};
    if (artifact)
        body.insert(QStringLiteral("artifact"), *artifact);
    const auto prepared =
        co_await requireAlive(remote)->request(QStringLiteral("/downloads/prepare"), body, std::nullopt, cancel);
    co_return co_await follow(remote, textOf(prepared, u"id"), std::nullopt, clock, std::move(ready), cancel);
}

QCoro::Task<Fetched> downloadApp(QPointer<BridgeClient> remote, QJsonObject app, QString version, Clock *clock,
                                 CancellationToken cancel)
{
    const QJsonObject body{{QStringLiteral("id"), textOf(app, u"id")}, {QStringLiteral("version"), version}};
    const auto prepared = co_await requireAlive(remote)->request(QStringLiteral("/apps/download"), body, 20, cancel);
    co_return co_await follow(remote, textOf(prepared, u"id"), 10, clock, {}, cancel);
}

bool versionAllowed(const QString &bridgeBuild, const QString &version)
{
    return version.isEmpty() || bridgeBuildAtLeast(bridgeBuild, versionBuild);
}

QCoro::Task<std::optional<Fetched>> settle(QPointer<QObject> owner, QCoro::Task<Fetched> run,
                                           std::function<void(const QString &message)> show, std::function<void()> stop)
{
    std::optional<Fetched> fetched;
    QString failure;
    try {
        fetched = co_await std::move(run);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!owner)
        co_return std::nullopt;
    if (!fetched) {
        show(failure);
        stop();
    }
    co_return fetched;
}

} // namespace DownloadRun
